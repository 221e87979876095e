/*
 * Defines the process-wide values. They are initialised from top to bottom here, but their order
 * against static objects of other source files is not fixed, so such objects must not use the
 * libraries or the base address while being constructed.
 */
#include "core/ProgramStatics.h"

#include "ProgramPaths.h"
#include "ServiceConfig.h"

const DynamicLibrary vl_cont_module = DynamicLibrary::load(program_folder(), "VL_cont.dll");
const DynamicLibrary zip_module = DynamicLibrary::load(program_folder(), "ZLibWrapLib.dll");

// A copy taken at start; a later change of the configuration does not reach it.
const std::string web_base_address = ServiceConfig::current().web;
const char* const web_path_my_issue = "account/my_issue/";
const char* const web_path_go_auth = "group/go_auth/";
const char* const web_path_my_auth = "group/my_auth/";
const char* const web_path_list_auth = "group/list_auth/";
const char* const web_path_deal_auth = "group/deal_auth/";
const char* const web_path_list_print = "group/list_print/";
const char* const web_path_save_print = "group/save_print/";
const char* const web_path_del_print = "group/del_print/";
const char* const web_path_print_verify = "group/print_verify/";
const char* const web_path_add_user = "group/add_user/";

const std::vector<std::pair<std::string, std::string>> crash_custom_info = {{"prod", "Duvrek"}, {"ver", "3.1.13"}};

QString download_dialog_folder;
