PS1='\[\e[36m\]\w\[\e[0m\]$(git branch --show-current 2>/dev/null | sed "s/^/ (/;s/$/)/") \$ '
