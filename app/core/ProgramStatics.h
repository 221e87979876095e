#pragma once
// Process-wide values that exist before main runs: the run-time libraries, the web-API base and paths, the
// crash handler's custom information and the dialog folder.

#include "DynamicLibrary.h"

#include <QString>
#include <string>
#include <utility>
#include <vector>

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
