// Never run: a program only to carry a feature note.
void _start(void) {
  for (;;) {
  }
}
