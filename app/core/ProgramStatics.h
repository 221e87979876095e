#pragma once
// Process-wide values that exist before main runs: the run-time libraries, the web-API base and paths, the
// crash handler's custom information, the dialog folder and the creation mutexes of five managers.

#include "DynamicLibrary.h"

#include <QString>
#include <string>
#include <utility>
#include <vector>

class QMutex;

// Loaded from the program folder during static initialisation and never unloaded; empty when missing.
extern const DynamicLibrary vl_cont_module;
extern const DynamicLibrary zip_module;

// Scheme, host and a closing "/"; a call's address is the base followed directly by its path.
extern const std::string web_base_address;
extern const char* const web_path_my_issue;      // "account/my_issue/"
extern const char* const web_path_go_auth;       // "group/go_auth/"
extern const char* const web_path_my_auth;       // "group/my_auth/"
extern const char* const web_path_list_auth;     // "group/list_auth/"
extern const char* const web_path_deal_auth;     // "group/deal_auth/"
extern const char* const web_path_list_print;    // "group/list_print/"
extern const char* const web_path_save_print;    // "group/save_print/"
extern const char* const web_path_del_print;     // "group/del_print/"
extern const char* const web_path_print_verify;  // "group/print_verify/"
extern const char* const web_path_add_user;      // "group/add_user/"

// The two entries the crash report carries: "prod" "Duvrek" and "ver" "3.1.13" (a fixed text).
extern const std::vector<std::pair<std::string, std::string>> crash_custom_info;

// Where the next "默认下载目录" or "另存为" folder dialog opens; GUI thread only.
extern QString download_dialog_folder;
// Cleared by the trace stream at the end of every line.
extern QString trace_line_text;

// Guard the first-use creation of their managers; created before main and never destroyed.
extern QMutex* const data_driver_manager_mutex;
extern QMutex* const group_data_driver_mutex;
extern QMutex* const group_printer_data_driver_mutex;
extern QMutex* const printer_verification_data_driver_mutex;
extern QMutex* const trace_log_mutex;
