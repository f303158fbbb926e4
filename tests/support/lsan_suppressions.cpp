// LeakSanitizer and fontconfig. Fontconfig keeps the values of a font pattern at offsets from the
// pattern instead of in pointers, so the leak checker cannot follow them from the pattern that Qt's
// font engines cache for the life of the process: every window or dialog test that lays out text
// with a fallback font would "leak" them at exit. Only that library is named: a leak of the
// program, or of Qt outside fontconfig, is still reported.

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The list of suppressions used is not printed: the test command fails a run on any sanitizer
// output, and a clean exit should leave none.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
