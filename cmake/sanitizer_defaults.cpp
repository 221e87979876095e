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
           "leak:libudt\n"
           "leak:libcupsprintersupport\n"
           "leak:_ppdCacheCreateWithPPD\n";
}

// libudt's send thread takes a packet from a socket's buffer under its list lock and sends it after letting go;
// its collector deletes a socket one second after the socket broke or closed, holding no reference the send thread
// would wait for. A send thread kept off the processor that long under load then hands the kernel bytes of a
// buffer libudt has freed. That read happens inside libudt's own system calls, on memory only libudt owns: it is
// not ours to mend, and AddressSanitizer would otherwise end the whole program for it.
// libxkbcommon-x11 (Qt's X11 platform, in the tests that run under a window manager) copies the X server's
// atom names with strndup at their exact length, unterminated, which strict_string_checks reads as an overrun.
extern "C" const char* __asan_default_suppressions()
{
    return "interceptor_via_lib:libudt.so\n"
           "interceptor_via_lib:libxkbcommon-x11.so\n";
}

// The suppressed leaks are expected: no table of them after every run.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

// ThreadSanitizer builds: UDT is not instrumented, so what its own threads do to its buffers (and to the
// container code of ours that it calls) looks unsynchronised; a report with UDT on its stack is not ours.
// UDT joins a closed socket's queue threads only when its collector reaches the socket, so a process that
// ends first leaves those threads finished but unjoined.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libudt.so\n"
           // glibc's time-zone state is guarded by a lock of its own that ThreadSanitizer cannot see.
           "race:tzset_internal\n"
           "race:__tz_convert\n"
           // Qt is not instrumented either: the lock of its posted-event queue is invisible, so the event of a
           // queued call looks unsynchronised between the thread that posts it and the one that runs it.
           "race:QMetaCallEvent\n"
           // The same queue, seen from the arguments of a queued call: Qt copies them in the posting thread and
           // the slot reads them in the receiving one.
           "race:QMetaType::create\n"
           // The same queue, seen from a functor handed to QMetaObject::invokeMethod: built in the posting thread,
           // run in the receiving one.
           "race:QFunctorSlotObject\n"
           "mutex:libudt.so\n"
           "deadlock:libudt.so\n"
           "thread:libudt.so\n";
}

// The calls ThreadSanitizer intercepts (allocation, copies) are not looked at when a library that is not
// instrumented (Qt, glib) makes them: the locks that order them are invisible, so a posted event that Qt allocates
// in one thread and frees in another would be reported. Our own code's accesses are all still looked at.
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
