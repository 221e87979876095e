#pragma once
// The executables of the system as the programs name them to each other, for the process counter and for
// starting one another: one table for the main program, the watchdog and the updater. The names keep the
// Windows ".exe"; ProcessCounter::linux_name drops it and gives the file's name in the program folder.

namespace program_names {

constexpr const char* kMainProgram = "Varbolinte.exe";
// Counted apart from kMainProgram: the two spellings differ only in case.
constexpr const char* kMainProgramOtherCase = "VarboLinte.exe";
constexpr const char* kWatchdog = "Varbolinte_Watch_start.exe";
constexpr const char* kStoreHouseEdition = "Zazudaruz.exe";
constexpr const char* kPrinterProgram = "DKprinter.exe";
// Followed by the version text ("Varbolinte_UpDate_3.3.8.1").
constexpr const char* kUpdaterPrefix = "Varbolinte_UpDate_";

} // namespace program_names
