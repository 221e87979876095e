// A program that links the engine alone (and, for the check's own test, a sample that uses a widget).
#include "core/ProgramShell.h"

#ifdef VL_WIDGET_SAMPLE
int widget_sample();
#endif

int main()
{
#ifdef VL_WIDGET_SAMPLE
    widget_sample();
#endif
    return ProgramShell::current() == nullptr ? 0 : 1;
}
