// The main window's worker bodies: friends signing in and out, and friend changes.
#include "mainwindow/MainWidget.h"

#include "mainwindow/FriendWorkers.h"

void MainWidget::friend_login_thread(int type, const std::string& account, const std::string& instance)
{
    FriendWorkers(get_manage_net_obj(), FriendWorkers::program(this)).friend_login(type, account, instance);
}

void MainWidget::thread_friend(int type, std::string s1, std::string s2, std::string s3, std::string s4,
                               std::string s5, std::string s6)
{
    FriendWorkers(get_manage_net_obj(), FriendWorkers::program(this)).thread_friend(type, s1, s2, s3, s4, s5, s6);
}
