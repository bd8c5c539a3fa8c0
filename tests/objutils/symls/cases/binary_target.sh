# The binary target: a file as one data section, with start, end and size
# symbols named after the file as given; an archive of such members
# indexes them. Without the target asked for, nothing reads a file that way.
mkdir img
printf 'twelve bytes' > img/logo.png
printf 'abc' > 'odd name-1.txt'
symls --target=binary img/logo.png 'odd name-1.txt'; echo "status $?"
size -A --target=binary img/logo.png
# The index names the files as they were added; the members as stored.
crate rcs --target=binary data.a img/logo.png 'odd name-1.txt'
symls -s --target=binary data.a | head -12
symls img/logo.png 2>err.txt; echo "status $?"
sed 's/^.*symls: /symls: /' err.txt
