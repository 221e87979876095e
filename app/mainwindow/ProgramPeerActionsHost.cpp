/*
 * Carries out peer actions through access points looked up anew on each call: the current network
 * for user records, the current shell for transfers and the personal window, and the chat manager
 * for chat windows. The host stores none of them, so it follows a shell installed later. Without a
 * network a record query returns a default-constructed record, and without a shell the action is
 * dropped.
 */
#include "mainwindow/ProgramPeerActionsHost.h"

#include "core/ProgramShell.h"
#include "messaging/chat/Chitchat_Manage.h"
#include "messaging/chat/DK_Chitchat_From.h"
#include "peer/ManageNetObj.h"

#include <QPoint>

namespace {

ManageNetObj* program_net()
{
    return ProgramShell::current_network();
}

class ProgramPeerActionsHost : public PeerActionsHost {
public:
    UserInformation_Model own_record() override
    {
        ManageNetObj* net = program_net();
        return net != nullptr ? net->my_user_info_copy() : UserInformation_Model();
    }

    UserInformation_Model friend_by_machine(const std::string& machine_key) override
    {
        ManageNetObj* net = program_net();
        return net != nullptr ? net->friend_by_machine(machine_key) : UserInformation_Model();
    }

    void start_transfer(const VL_File_Transfer_Data& job, int x, int y) override
    {
        if (ProgramShell* shell = ProgramShell::current())
            shell->start_transfer(job, QPoint(x, y));
    }

    QWidget* find_chat_window(const std::string& key) override
    {
        return Chitchat_Manage::instance()->find_chat_window(key);
    }

    void show_chat_window(QWidget* window) override
    {
        // The cast gives null for a null pointer or a widget of another class, and the call then
        // does nothing.
        if (auto* chat = qobject_cast<DK_Chitchat_From*>(window))
            Chitchat_Manage::instance()->show_chat_window(chat);
    }

    void open_chat_window(const UserInformation_Model& own, const UserInformation_Model& peer,
                          bool store_house) override
    {
        Chitchat_Manage::instance()->open_chat_window(own, peer, false, store_house);
    }

    void switch_chat_window(QWidget* window, int mode, const std::string& store_house_path) override
    {
        auto* chat = qobject_cast<DK_Chitchat_From*>(window);
        if (chat == nullptr)
            return;
        // The path counts only in mode 3; mode 2 calls the same slot without it, and any other
        // value, such as 0, leaves the window as it is.
        if (mode == 1)
            chat->slot_fs_from();
        else if (mode == 2)
            chat->slot_wh_from();
        else if (mode == 3)
            chat->slot_wh_from(store_house_path);
    }

    void open_user_information(int page) override
    {
        if (ProgramShell* shell = ProgramShell::current())
            shell->open_user_information(page);
    }
};

} // namespace

std::shared_ptr<PeerActionsHost> make_program_peer_actions_host()
{
    return std::make_shared<ProgramPeerActionsHost>();
}
