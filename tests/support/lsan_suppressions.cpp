// LeakSanitizer and fontconfig. Fontconfig keeps the values of a font pattern at offsets from the
// pattern instead of in pointers, so the leak checker cannot follow them from the pattern that Qt's
// font engines cache for the life of the process: every window or dialog test that lays out text
// with a fallback font would "leak" them at exit. Only that library is named: a leak of the
// program, or of Qt outside fontconfig, is still reported.

//
// LeakSanitizer and the system's D-Bus library. Under a desktop session (an X server and a session
// bus) Qt's platform integration talks to the session bus through libdbus-1, which keeps what it
// allocated for its connections until the process ends (only dbus_shutdown() frees it, and no
// library calls that): the program run by hand under the sanitizers exited with status 1 on it.
// That library alone is named, for the same reason as fontconfig.

//
// LeakSanitizer and the CUPS library. Qt's CUPS printer support opens each queue's driver (PPD)
// through libcups, whose PPD cache keeps strings it never frees: every test that lists or prints
// on a CUPS queue would report them at exit. That library alone is named.

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libcups.so\n";
}

// The list of suppressions used is not printed: the test command fails a run on any sanitizer
// output, and a clean exit should leave none.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
