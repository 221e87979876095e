// A svcbridge that has only a login step 1 (accepting, no machines listed) and nothing else, built as
// libsvcbridge.so beside a copy of libVL_cont.so, to see the codes of exports whose svcbridge function is missing.

#include <cstring>

extern "C" __attribute__((visibility("default"))) int Client_UserLogin_Integrate_step1(
    const char*, const char*, const char*, char* login_reply, int* login_len, char* machines, int* machines_len)
{
    std::strcpy(login_reply, "1#");
    *login_len = 2;
    std::strcpy(machines, "1#");
    *machines_len = 2;
    return 0;
}
