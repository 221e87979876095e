#pragma once
// The facade through which pages, workers and the peer engine call VL_cont. Stateless on top of a ContBinding:
// callers make one on the stack for each use. Around each library call it copies every text argument into a
// 1025-byte buffer of its own, converts the texts that carry names, notes, paths and messages to UTF-8, hands a
// zero-filled 65535-byte reply buffer, retries the calls that fail now and then, converts the reply back and
// parses it (FacadeBuffers.h, WireText.h, RetryRule.h, ReplyGrammar.h).
//
// Mind the result senses of the connection calls: cont_send, cont_recv and cont_flush give 0 for success and 1
// for failure, cont_close gives 1 for success or for a handle that was already null.

#include "VL_File_Transfer_Data.h"
#include "core/facade/ContBinding.h"
#include "core/records/NetShareFile.h"
#include "core/records/StoreHouseRecord.h"
#include "core/records/VL_WareHouse_Follower_Data.h"

#include <list>
#include <string>
#include <vector>

class ManageNetObj;
class UserInformation_Model;

class SYSTEM_DK : public ContBinding {
public:
    SYSTEM_DK() = default;
    explicit SYSTEM_DK(const DynamicLibrary& module) : ContBinding(module) {}

    // Peer connections.
    bool add_socket_list(VL_ContHandle connection) const;
    // The connection, or null when none could be opened (also when the library is missing).
    VL_ContHandle cont_connect(const std::string& ip_list, const std::string& peer_id,
                               const std::string& message_type) const;
    int cont_send(VL_ContHandle connection, const char* data, int length) const;
    int cont_recv(VL_ContHandle connection, char* buffer, int length, int* received) const;
    // Waits up to timeout_ms until the peer has acknowledged what was sent: 0 then, 1 when it did not. A library
    // without the export cannot tell and gives 0, so sends count as they did before it.
    int cont_flush(VL_ContHandle connection, int timeout_ms) const;
    // Nulls the caller's handle before the library sees it, so a handle is closed once; 1 when it was null.
    int cont_close(VL_ContHandle& connection) const;

    // Transfers: the job, or null when none was started (also when the library is missing).
    VL_JobHandle file_send_or_recv(const char* local_ip, const char* local_instance, const char* peer_ips,
                                   const char* peer_id, const char* local_path, const char* peer_path,
                                   const char* text5, const char* text6, bool flag1, bool flag2, int job_type,
                                   const char* job_key, VL_ContHandle connection, int extra) const;
    VL_JobHandle file_send_or_recv_data(VL_File_Transfer_Data record, const std::string& job_key,
                                        VL_ContHandle connection) const;

    // Ending and resuming a transfer's connection on a detached worker; both return 0 at once, and the
    // outcome comes back through the library's callbacks.
    int close_socket_in_thread(const std::string& job_key) const;
    int reconnect_record_in_thread(VL_File_Transfer_Data record, const std::string& job_key,
                                   VL_ContHandle connection) const;

    // Login and users. The texts handed on unchanged are the caller's own buffers.
    int log_in(const char* email, const char* password, const char* ip, const char* machine, char* machine_id_out,
               char* user_info_out, char* friends_out, char* messages_out, char* pending_out,
               char* machines_out) const;
    // Whether the account exists: false only when the library says there is no such account.
    bool login_user(const std::string& account) const;
    int user_client_logout(const char* id, const char* second, int flag) const;
    // The port on 127.0.0.1 that the library's texts for the text-message listener leave from; 0: none.
    int delivering_port() const;
    // Fills the record's profile for its account: 0, or 1 (record unchanged) when every try failed.
    int get_user_info(UserInformation_Model& user) const;
    void set_user_info(const UserInformation_Model& user) const;
    // False without a call for a picture larger than the library's buffer.
    bool upload_image_data(const std::string& account, const std::string& picture) const;
    // The machine list of the account stays in reply (65535 bytes) as the library wrote it.
    int get_user_all_mac(const char* account, char* reply) const;
    int send_message_to_mac(const std::string& account, const std::string& machine_entry,
                            const std::string& message) const;
    int is_have_this_email(const char* email) const;
    // The result of the last try.
    int send_add_friend(const std::string& from, const std::string& to, const std::string& note,
                        int operation) const;
    int user_add_batch_friends(const char* email, const char* list, const char* third, char* reply,
                               int* length) const;
    int get_user_undetermined_friends(const char* account, char* reply, int* length) const;
    // Rebuilds the network manager's friend list from the server: the own record, the online friend clients,
    // the other running clients of the own account, the offline friends, then the pending entries. True when
    // the list was rebuilt; a failed friend reply leaves it as it was.
    bool get_friend_list(const std::string& account, int list_type, ManageNetObj& net) const;
    // The outputs are set only when the server answered.
    void get_user_group_ids(const std::string& account, std::string& reply_out, int& length_out) const;
    void get_group_members(int group_id, std::string& reply_out, int& length_out) const;

    // Shares. The reply buffers are the caller's, kReplySize bytes.
    int upload_share(const std::string& owner, const std::string& text2, const std::string& share_id,
                     const std::string& path, const std::string& size, const std::string& text6, int kind,
                     char* reply, int* length) const;
    int delete_share(const std::string& owner, const std::string& share_id, char* reply, int* length) const;
    int add_share_follower(const std::string& owner, const std::string& share_id, const std::string& followers,
                           char* reply, int* length) const;
    int get_shares(const std::string& account, char* reply, int* length, int kind) const;
    // Kind 1: the own shares of this machine (machine_key), each with its followers; a share whose followers
    // could not be loaded is left out rather than listed with no grants. Kind 0: the shares others offer,
    // those of running friend clients first. *complete (when given) turns false when the call failed or a share
    // was left out, so a caller never takes a partial list for the server's whole one.
    std::list<NetShareFile> get_share_list(const std::string& account, const std::string& machine_key, int kind,
                                           ManageNetObj& net, bool* complete = nullptr) const;
    int get_share_comments(const std::string& email, const std::string& share_id, char* reply, int* length, int a,
                           int b, int c, int d) const;
    int get_share_follower(const std::string& email, const std::string& share_id, char* reply,
                           int* length) const;
    // 0 when the server answered exactly "1#", else the library's result, or 1 when that was 0.
    int set_share_discussion(const std::string& email, const std::string& share_id, int flag) const;
    // A share record's side on the server. Replaces the share's grants by the server's list. False when the
    // query failed; the grants are then left as they were, and nobody may diff against them or save them as
    // the server's.
    bool load_share_followers(ShareFile& share) const;
    // Sends the server what changes from the stored share's grants to the wanted share's grants: a changed
    // right as "account,+right", a withdrawn grant as "account,-1", a new one as "account,+right". False, with
    // nothing sent, when the shares differ in id or owner or nothing changed; else whether the server took the
    // list (3 tries).
    bool add_share_followers(ShareFile stored, ShareFile wanted) const;
    bool delete_share_on_server(const ShareFile& share) const;

    // Store houses and sync folders. value: 0 registers the folder, 1 removes it. 0 on "1#...", else 1.
    int create_store_sync_folder(const std::string& account, const std::string& machine_key,
                                 const std::string& store_id, const std::string& local_path,
                                 const std::string& folder_name, const std::string& folder_id, int value) const;
    // 0 when the list was read; else the library's result and an empty list.
    int select_store_houses(const std::string& account, std::vector<StoreHouseRecord>& list, int kind) const;
    // -1 without a call when there is no follower to send.
    int add_store_house_sync_folder_follower(VL_WareHouse_Follower_Data request) const;

private:
    static void close_socket(ContBinding binding, std::string job_key);
    static void reconnect(ContBinding binding, VL_File_Transfer_Data record, std::string job_key,
                          VL_ContHandle connection);
};
