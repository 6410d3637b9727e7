// Linked into the GTK programs of a sanitizer build only. Fontconfig keeps its caches until the
// process ends, which LeakSanitizer reports as leaks that are neither ours nor real.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
