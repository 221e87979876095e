// Linked into every executable of a sanitizer build: leaks that Qt and the system libraries keep until exit
// are not ours to fix, so LeakSanitizer is told about them here rather than in each caller's environment.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core\n"
           "leak:libQt5Gui\n"
           "leak:libQt5Widgets\n"
           "leak:libQt5Network\n"
           "leak:libqoffscreen\n"
           "leak:libqxcb\n"
           "leak:libxcb\n"
           "leak:libfontconfig\n"
           "leak:libfreetype\n"
           "leak:libdbus\n"
           "leak:libglib\n"
           "leak:libudt\n";
}

// ThreadSanitizer builds: UDT is not instrumented, so what its own threads do to its buffers and mutexes looks
// unsynchronised; its calls into the C library are not watched.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libudt.so\n";
}
