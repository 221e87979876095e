#pragma once
// The stamp that heads each entry of the program's logs.

#include <string>

// "MM-dd hh:mm:ss:zzz" in local time, from any thread. QDateTime's text goes through the system locale,
// which two threads using it first at once can see unready, giving an empty text.
std::string log_stamp();
