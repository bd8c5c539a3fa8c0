# A file that is not an archive: a library error naming it, status 1.
printf 'plain text\n' > notes.txt
crate t notes.txt
