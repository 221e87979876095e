/*
 * Works out who this client is on its network and keeps that identity, with the lists and
 * settings, for the rest of the program. init runs the stages in a fixed order: address discovery
 * with retries, the usage record, the identity, the saved lists, the settings. Clock, interfaces
 * and service addresses come in through Services, so they can be replaced. The own user record is
 * read and written under own_mutex_ and handed out as a copy. The restart flag goes through
 * LoadTimeFile, whose results become FlagWrite values.
 */
#include "core/network/ManageNetObj.h"

#include "ServiceConfig.h"
#include "TextHelpers.h"
#include "UsageCode.h"
#include "VersionNumber.h"
#include "LoadTimeFile.h"
#include "archive/ArchiveFiles.h"
#include "core/DataFolder.h"
#include "core/identity/DK_IPANDMAC.h"
#include "core/network/AddressDiscovery.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace {

void print_line(const std::string& text)
{
    // Flushed line by line, since standard output is held back in a buffer when it is a file or a
    // pipe.
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Texts that pass through the 1025-byte buffers of the identity keep at most 1024 bytes.
std::string cut_to_block(const std::string& text)
{
    return text.size() > 1024 ? text.substr(0, 1024) : text;
}

} // namespace

ManageNetObj::Services ManageNetObj::Services::from_machine()
{
    Services services;
    services.interfaces = [] { return network_interfaces(); };
    services.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    // The configuration is read once here and its values are copied, so a Services object keeps
    // what was current when it was made.
    const ServiceConfig& config = ServiceConfig::current();
    services.web_base = QString::fromStdString(config.web);
    services.bind_address = config.bind_address;
    services.machine_key = config.machine_key;
    return services;
}

ManageNetObj::ManageNetObj()
    : ManageNetObj(Services::from_machine())
{
}

ManageNetObj::ManageNetObj(Services services)
    : services_(std::move(services))
{
    // Only the two functions are filled in, since calling an empty std::function throws; texts
    // left empty by the caller stay empty.
    const Services defaults = Services::from_machine();
    if (!services_.interfaces)
        services_.interfaces = defaults.interfaces;
    if (!services_.sleep)
        services_.sleep = defaults.sleep;
}

ManageNetObj::~ManageNetObj()
{
    // A printer save running on its own thread still uses the list.
    std::unique_lock<std::mutex> lock(async_mutex_);
    // There is no time limit: the destructor returns only once async_saves_ is back at zero.
    async_done_.wait(lock, [this] { return async_saves_ == 0; });
}

std::string ManageNetObj::version_text(int version_number)
{
    return usage_version_text(version_number);
}

std::string ManageNetObj::client_instance_id(int version_number, const std::string& machine_key)
{
    // Integer division drops the last two digits: 1234 with the key "k" gives "@C++12|k".
    return "@C++" + std::to_string(version_number / 100) + "|" + machine_key;
}

WebCall::Fields ManageNetObj::usage_record_fields(const std::string& version_text, const std::string& mac)
{
    // The check code is made from the same version and MAC texts that are sent beside it, so a
    // change to one field must reach both.
    return {{"ver", QByteArray::fromStdString(version_text)},
            {"clientIdentifie", QByteArray::fromStdString(mac)},
            {"md5str", QByteArray::fromStdString(usage_check_code(version_text, mac))}};
}

// Gives 0 both on success and when no network was found; network_ok_ tells the two apart.
// Otherwise the code names the stage that threw: 3 the identity, 4 the transfer list, 6 the share
// and print lists, 5 the settings. Stages after a failed one do not run.
int ManageNetObj::init()
{
    const std::string version = version_text(kProgramVersionNumber);

    std::string ip;
    std::string mac;
    for (int attempt = 0; attempt < kDiscoveryTries; ++attempt) {
        bool found = false;
        // An exception from the discovery counts as one failed try, so the next try still takes
        // place.
        try {
            found = get_ip_and_mac(ip, mac);
        } catch (const std::exception&) {
            found = false;
        }
        network_ok_.store(found);
        if (found)
            break;
        print_line("网络获取失败");
        // The pause follows the last failed try too, so a start without a network waits
        // kDiscoveryTries times kDiscoveryPauseMs.
        services_.sleep(kDiscoveryPauseMs);
    }
    if (!network_ok_.load())
        return 0;

    // The result is not looked at: a record that could not be sent does not stop the start-up. The
    // local texts are passed because the members are set only in the next stage.
    post_usage_record(version, ip, mac);

    try {
        const DK_IPANDMAC identity(services_.machine_key);
        const std::string id = cut_to_block(client_instance_id(kProgramVersionNumber, identity.cpu_id()));
        ip_ = cut_to_block(ip);
        mac_ = mac;
        current_account_ = ip_;
        instance_id_ = id;
        // Kept apart from instance_id_ so that restore_local_instance_id can go back to it later.
        local_instance_id_ = instance_id_;
        computer_name_ = services_.computer_name.empty() ? identity.computer_name() : services_.computer_name;
        UserInformation_Model own = my_user_info_copy();
        own.set_ip(ip_);
        own.set_instance_id(instance_id_);
        own.set_nickname(computer_name_);
        own.set_address_key(ip_ + mac_);
        set_my_user_info(own);
    } catch (const std::exception&) {
        return 3;
    }

    // The loaders catch their own read and write failures; anything else ends the start-up with a code.
    try {
        load_transfer_list();
    } catch (const std::exception&) {
        return 4;
    }
    try {
        // Written back at once, so that shares whose path has gone leave the file too.
        load_share_list();
        save_share_list();
        load_print_list();
    } catch (const std::exception&) {
        return 6;
    }

    try {
        std::string name;
        int bits = 32;
        os_name(name, &bits);
        setting_ = std::make_unique<DK_Stting>();
        // Reading comes before the setters, so that stored values cannot replace the ones just
        // found; writing comes last to save them.
        setting_->readsetting();
        setting_->set_os_name(from_gbk(name));
        setting_->set_os_bits(bits);
        setting_->set_lan_member_count(1);
        setting_->set_mac_text(QString::fromStdString(mac));
        setting_->writesetting();
    } catch (const std::exception&) {
        return 5;
    }
    return 0;
}

bool ManageNetObj::post_usage_record(const std::string& version_text, const std::string& ip, const std::string& mac)
{
    (void)ip;
    const QByteArray body = WebCall::form_body(usage_record_fields(version_text, mac));
    const WebReply reply = WebCall::post_form(WebCall::address(services_.web_base, QStringLiteral("SoftRecord/record")),
                                              body, services_.web_limits);
    // A finished call prints at most 1024 bytes of the answer, whatever it says; an unfinished one
    // prints the error. Both ways return true.
    if (reply.finished)
        print_line(reply.body.left(1024).toStdString());
    else
        print_line("usage record: " + reply.error.toStdString());
    return true;
}

bool ManageNetObj::get_ip_and_mac(std::string& ip, std::string& mac)
{
    // Emptied first, so a failed discovery leaves no address from an earlier try;
    // broadcast_address_ changes only on success. The MAC may be empty even when the result is
    // true.
    ip.clear();
    mac.clear();
    const AddressDiscovery found = discover_address(services_.interfaces(), services_.bind_address);
    for (const std::string& line : found.trace)
        print_line(line);
    if (!found.found)
        return false;
    ip = found.ip;
    mac = found.mac;
    broadcast_address_ = found.broadcast;
    return true;
}

std::string ManageNetObj::mac_for_ip(const std::string& ip)
{
    // The leading :: is needed, since inside the class the method's name hides the free function.
    // The interfaces are asked for anew on each call.
    return ::mac_for_ip(services_.interfaces(), ip);
}

std::string ManageNetObj::any_mac()
{
    return ::any_mac(services_.interfaces());
}

int ManageNetObj::os_name(std::string& name, int* bits)
{
    std::string text = system_name();
    for (char& c : text) {
        if (c == ' ')
            c = '_';
    }
    // Spaces have become underscores by now, "Some System 1" turning into "Some_System_1", and the
    // text is cut to 1023 bytes.
    name = text.size() > 1023 ? text.substr(0, 1023) : text;
    if (bits != nullptr)
        *bits = system_bits();
    return 0;
}

void ManageNetObj::bump_list_version()
{
    const int now = ++list_version_;
    print_line("版本++" + std::to_string(now));
}

void ManageNetObj::set_current_account(const char* text)
{
    // Null becomes an empty text, as a std::string must not be assigned from a null pointer.
    current_account_ = text != nullptr ? text : "";
}

void ManageNetObj::set_selected_contact(const char* text)
{
    selected_contact_ = text != nullptr ? text : "";
}

void ManageNetObj::restore_local_instance_id()
{
    instance_id_ = local_instance_id_;
    std::lock_guard<std::mutex> lock(own_mutex_);
    my_user_info_.set_instance_id(instance_id_);
}

void ManageNetObj::restore_local_nickname()
{
    std::lock_guard<std::mutex> lock(own_mutex_);
    my_user_info_.set_nickname(computer_name_);
}

UserInformation_Model ManageNetObj::my_user_info_copy()
{
    std::lock_guard<std::mutex> lock(own_mutex_);
    return my_user_info_;
}

void ManageNetObj::set_my_user_info(const UserInformation_Model& record)
{
    std::lock_guard<std::mutex> lock(own_mutex_);
    my_user_info_ = record;
}

QString ManageNetObj::loadtime_path()
{
    return data_folder + QStringLiteral("loadtime.dk");
}

bool ManageNetObj::write_loadtime(bool restart)
{
    return write_loadtime(loadtime_path(), restart);
}

bool ManageNetObj::write_loadtime(const QString& path, bool restart)
{
    const FlagWrite result = write_restart_flag(path, restart);
    // A missing record counts as success, because there is no flag to change; Busy, Damaged,
    // Cancelled and Failed all give false.
    return result == FlagWrite::Written || result == FlagWrite::NoRecord;
}

ManageNetObj::FlagWrite ManageNetObj::write_restart_flag(const QString& path, bool restart,
                                                         const std::function<bool()>& still_wanted,
                                                         int lock_wait_ms, const LoadTimeFile::Seams& seams)
{
    LoadTimeFile::Found seen = LoadTimeFile::Found::Sound;
    bool cancelled = false;
    const LoadTimeFile file(QFile::encodeName(path).toStdString(), lock_wait_ms, seams);
    // The callback runs inside the update and leaves the file as it is by returning false.
    // still_wanted is asked here, just before the change, and only for a sound record. seen and
    // cancelled carry the reason out, since the result itself says no more than Unchanged.
    const LoadTimeFile::Result result = file.update([&](LoadTime& record, LoadTimeFile::Found found) {
        seen = found;
        if (found != LoadTimeFile::Found::Sound)
            return false;
        if (still_wanted && !still_wanted()) {
            cancelled = true;
            return false;
        }
        record.restart_flag = restart ? 1 : 0;
        return true;
    });
    if (LoadTimeFile::tell_unlocked())
        console_trace(QString::fromUtf8(LoadTimeFile::kUnlockedTrace));
    switch (result) {
    case LoadTimeFile::Result::Written:
        console_trace(QStringLiteral("文件写入成功"));
        return FlagWrite::Written;
    // Cancelled is tested first because seen is Sound in that case and would otherwise come out as
    // Damaged.
    case LoadTimeFile::Result::Unchanged:
        if (cancelled)
            return FlagWrite::Cancelled;
        return seen == LoadTimeFile::Found::Missing ? FlagWrite::NoRecord : FlagWrite::Damaged;
    case LoadTimeFile::Result::Busy:
        console_trace(QStringLiteral("loadtime.dk被占用，未写入"));
        return FlagWrite::Busy;
    case LoadTimeFile::Result::Failed:
        // No data folder yet, so no lock file: no record either.
        if (!QFileInfo::exists(path))
            return FlagWrite::NoRecord;
        break;
    }
    // Reached only from Failed with the file present; the other cases have returned.
    console_trace(QStringLiteral("文件写入失败"));
    return FlagWrite::Failed;
}
