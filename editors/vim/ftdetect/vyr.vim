" VYR documents
autocmd BufRead,BufNewFile *.vyr setfiletype vyr
