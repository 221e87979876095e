// The main window's worker bodies: friends signing in and out, friend changes, and forwarding print jobs.
#include "mainwindow/MainWidget.h"

#include "TextHelpers.h"
#include "mainwindow/FriendWorkers.h"
#include "mainwindow/PrintForward.h"

#include <cstring>
#include <memory>

namespace {

std::string take_text(char* buffer)
{
    return buffer ? std::string(buffer, ::strnlen(buffer, kBlockSize)) : std::string();
}

} // namespace

void MainWidget::friend_login_thread(int type, char* account, char* instance, char* third)
{
    const std::string a = take_text(account);
    const std::string i = take_text(instance);
    delete[] account;
    delete[] instance;
    delete[] third;
    FriendWorkers(get_manage_net_obj(), FriendWorkers::program(this)).friend_login(type, a, i);
}

void MainWidget::thread_friend(int type, std::string s1, std::string s2, std::string s3, std::string s4,
                               std::string s5, std::string s6)
{
    FriendWorkers(get_manage_net_obj(), FriendWorkers::program(this)).thread_friend(type, s1, s2, s3, s4, s5, s6);
}

void MainWidget::print_thread(Printfer_model job, std::string settings)
{
    PrintForward(get_manage_net_obj(), PrintForward::program(this), PrintForward::default_spool_root())
        .run(std::move(job), std::move(settings));
}
