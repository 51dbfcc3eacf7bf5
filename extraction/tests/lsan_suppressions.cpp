// Fontconfig keeps its font caches for the life of the process (cairo's font faces of the
// drawn test PDFs hold them); the leak checker is told so instead of reporting them at exit.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
