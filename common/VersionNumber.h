#pragma once
// The running program's version: a.b.c.d compares as a*100000 + b*10000 + c*1000 + d*100.

constexpr int kProgramVersionNumber = 338100;
constexpr const char* kProgramVersionText = "3.3.8.1";

constexpr int version_number(int a, int b, int c, int d) { return a * 100000 + b * 10000 + c * 1000 + d * 100; }
static_assert(version_number(3, 3, 8, 1) == kProgramVersionNumber, "version text and number disagree");
