" Vim syntax file for VYR, written by editors/generate.py from the
" directive list of the vyr command (vyr_cli.suggest.DIRECTIVES).
" Language: VYR
" Filenames: *.vyr
if exists("b:current_syntax")
  finish
endif

syn match vyrMetadataKey /^#[[:alnum:]_]\+\ze\s*:/ nextgroup=vyrMetadataValue
syn match vyrMetadataValue /:.*$/ contained
syn region vyrFence start=/^\s*```/ end=/^\s*```\s*$/ keepend
syn match vyrDirectiveAt /^\s*@\ze\k/ nextgroup=vyrDirective
syn keyword vyrDirective contained claim evidence definition theorem assumption result conclusion requirement recommendation skill scenario artifact_skill step verify precondition output_contract decision tool fallback red_flag example input_schema template binding generate export section callout code table figure audio video
syn match vyrCloser /^\s*@\/\%(skill\|scenario\|artifact_skill\)\s*$/
syn region vyrAttributes matchgroup=vyrBracket start=/\%(^\s*@\k\+\)\@<=\[/
      \ end=/\]/ oneline contains=vyrAttribute
syn match vyrAttribute /[^=,\]]\+\ze=/ contained
syn match vyrReference /@ref\[[^\]]*\]/
syn match vyrFootnote /\~[^\~]*\~/
syn match vyrCode /`[^`]*`/
syn match vyrStrong /\*\*[^*]\+\*\*/
syn match vyrEmphasis /\*[^*]\+\*/
syn match vyrQuote /^\%(>\s\?\)\+/
syn match vyrListMarker /^\s*\%(-\|\d\+\.\)\ze\%(\s\|$\)/
syn match vyrTableRow /^|.*$/
syn match vyrEscape /\\./

hi def link vyrMetadataKey Identifier
hi def link vyrMetadataValue String
hi def link vyrFence String
hi def link vyrDirectiveAt Keyword
hi def link vyrDirective Keyword
hi def link vyrCloser Keyword
hi def link vyrBracket Delimiter
hi def link vyrAttribute Type
hi def link vyrReference Tag
hi def link vyrFootnote Comment
hi def link vyrCode String
hi def link vyrStrong Bold
hi def link vyrEmphasis Italic
hi def link vyrQuote Comment
hi def link vyrListMarker Operator
hi def link vyrTableRow Special
hi def link vyrEscape SpecialChar

let b:current_syntax = "vyr"
