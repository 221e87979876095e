// Sanitizer builds of the backend: once it has switched from root to the job's owner the process may no longer
// be traced, not even by the leak checker's own thread, which would then end every job with an error.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
