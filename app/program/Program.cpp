#include "program/Program.h"

#include "VersionNumber.h"
#include "core/TraceLog.h"
#include "core/WorkerStop.h"
#include "program/ContCallbacks.h"
#include "program/ContHandles.h"
#include "program/TransferReports.h"
#include "core/records/SharePrint.h"
#include "core/facade/SYSTEM_DK.h"
#include "core/network/ManageNetObj.h"
#include "messaging/rooms/ChatRoomClient.h"
#include "messaging/rooms/VL_NetShare_Chitchat_Manage.h"
#include "peer/ClientAction.h"
#include "peer/ContPeerConnection.h"
#include "qt/WebCall.h"
#include "printing/AllDataDriverManager.h"
#include "printing/GroupDataDriver.h"
#include "printing/GroupPrinterDataDriver.h"
#include "printing/OwnPrinterNames.h"
#include "printing/PrintQueueDataDriver.h"
#include "printing/PrinterVerificationDataDriver.h"
#include "printing/WaitingPrintJobs.h"
#include "program/PipeServer.h"
#include "program/QuitSignals.h"
#include "program/RoomWiring.h"
#include "program/ProgramWindow.h"
#include "qt/DK_Stting.h"
#include "qt/DebugStream.h"
#include "qt/GbkCodec.h"
#include "qt/ProgramFolders.h"
#include "sharing/shares/ShareRoomRegistry.h"
#include "sharing/transfers/TransferStarter.h"
#include "storehouse/VL_Sync_Manage.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>

Program::Services Program::Services::program()
{
    Services services;
    services.make_network_manager = [] { return std::make_unique<ManageNetObj>(); };
    services.init_network_manager = [](ManageNetObj& net) { return net.init(); };
    const ContBinding binding;
    services.cont.load_dll = [binding] { return binding.DLL_LoadDll(); };
    services.cont.listen = [binding](AcceptCallback on_accept, int port) {
        return binding.DLL_Cont_listening(on_accept, port);
    };
    services.cont.set_callbacks = [binding](TransferFinishedCallback finished, FileReceivedCallback received,
                                            TransferProgressCallback progress, TransferErrorCallback error) {
        return binding.DLL_Set_All_CallBack(finished, received, progress, error);
    };
    services.cont.set_app_path = [binding](const char* path) { return binding.DLL_SetAppPath(path); };
    services.cont.delivering_port = [binding] { return binding.DLL_DeliveringPort(); };
    services.print_calls = PrintForward::program();
    services.start_transfer = [](const VL_File_Transfer_Data& job) {
        std::shared_ptr<TransferStarter> starter = TransferStarter::program();
        return starter != nullptr && starter->start(job).ok;
    };
    return services;
}

namespace {

template <typename F>
void take_default(F& mine, const F& fallback)
{
    if (!mine)
        mine = fallback;
}

} // namespace

Program::Program(Services services)
    : services_(std::move(services))
{
    const Services defaults = Services::program();
    take_default(services_.make_network_manager, defaults.make_network_manager);
    take_default(services_.init_network_manager, defaults.init_network_manager);
    take_default(services_.cont.load_dll, defaults.cont.load_dll);
    take_default(services_.cont.listen, defaults.cont.listen);
    take_default(services_.cont.set_callbacks, defaults.cont.set_callbacks);
    take_default(services_.cont.set_app_path, defaults.cont.set_app_path);
    take_default(services_.cont.delivering_port, defaults.cont.delivering_port);
    PrintForward::Calls& print = services_.print_calls;
    take_default(print.connect, defaults.print_calls.connect);
    take_default(print.compress, defaults.print_calls.compress);
    take_default(print.spool_add, defaults.print_calls.spool_add);
    take_default(print.group_member_web_id, defaults.print_calls.group_member_web_id);
    take_default(print.group_members_by_key, defaults.print_calls.group_members_by_key);
    ProgramShell::install(this);
    timer_ = std::make_unique<MainTimer>(timer_calls(),
                                         services_.clock ? services_.clock() : QDateTime::currentDateTime());
    dispatcher_ = std::make_unique<MainDispatcher>(program_targets());
    // The sign-in runs among the workers that a sign-out or a quit stops: its reads after result 1 end with it.
    sign_in_ = std::make_unique<SignIn>(workers_, [this] { return net_.get(); },
                                        [this](const QByteArray& message) { on_offline_message(message); });
    sign_in_->add_step([this](ManageNetObj& net, const UserInformation_Model& own) {
        sign_in_reads(net, own, stages_.reload_printer_page);
    });
    connect(sign_in_.get(), &SignIn::ended, this, [this](int result) {
        if (result == SignIn::kSignedIn) {
            // A sign-out between the attempt's end and this turn took the account again.
            if (!signed_in_now()) {
                emit sign_in_ended(SignIn::kCancelled);
                return;
            }
            signed_in();
        }
        emit sign_in_ended(result);
    });
    restart_flag_ = new RestartFlag(
        [path = services_.loadtime_path] { return path.isEmpty() ? ManageNetObj::loadtime_path() : path; },
        services_.restart_limits, this, services_.record_seams);
    connect(restart_flag_, &RestartFlag::restart_ended, this, &Program::restart_flag_ended);
    connect(sign_in_.get(), &SignIn::steps_done, this, [this] {
        // A sign-out that came before this turn ended the sign-in the steps were for.
        if (signed_in_now())
            start_data_refresh();
    });
}

Program::~Program()
{
    // Workers use the network manager and the records, a settling sign-out or quit this program: they end
    // before anything else goes, then the engine, which uses them too. Only the teardown's limit bounds this
    // wait, since a worker still inside a call reaches what goes next; a window that was attached waited already,
    // and a quit never comes here (the process ends at its deadline).
    stop_workers(false);
    stop_peer_engine();
    if (tick_ != nullptr)
        tick_->stop();
    if (data_driver_ != nullptr) {
        disconnect(data_driver_, nullptr, this, nullptr);
        disconnect(this, nullptr, data_driver_, nullptr);
        data_driver_ = nullptr;
    }
    if (reports_installed_)
        TransferReports::uninstall(net_.get());
    GroupDataDriver::instance()->release_network_manager(net_.get());
    GroupPrinterDataDriver::instance()->release_network_manager(net_.get());
    PrinterVerificationDataDriver::instance()->release_network_manager(net_.get());
    PrintQueueDataDriver::instance().release_network_manager(net_.get());
    stop_pipe_server();
    if (ProgramShell::current() == this)
        ProgramShell::install(nullptr);
}

int Program::find_network(bool& failed)
{
    failed = false;
    net_ = services_.make_network_manager();
    int result = 0;
    try {
        result = services_.init_network_manager(*net_);
    } catch (...) {
        failed = true;
        return 0;
    }
    if (result != 0)
        return result;
    if (!net_->is_network_ok())
        return -100;
    return 0;
}

void Program::start()
{
    start_pipe_server();
    install_transfer_reports();
    start_peer_engine();
    bind_connection_library();
    connect_data_driver();
    tick_ = new QTimer(this);
    connect(tick_, &QTimer::timeout, this, [this] { timer_->tick(); });
    tick_->start(kTickMs);
}

void Program::start_pipe_server()
{
    pipe_path_ = services_.pipe_path.isEmpty() ? PipeServer::default_path() : services_.pipe_path;
    pipe_server_ = services_.pipe_client_limit_ms > 0 ? new PipeServer(pipe_path_, services_.pipe_client_limit_ms)
                                                      : new PipeServer(pipe_path_);
    connect(pipe_server_, &PipeServer::message, this, [this](const QByteArray& text) { on_pipe_message(text); },
            Qt::DirectConnection);
    pipe_thread_ = new QThread;
    pipe_thread_->setObjectName(QStringLiteral("pipe"));
    pipe_server_->moveToThread(pipe_thread_);
    pipe_thread_->start();
    bool listening = false;
    QMetaObject::invokeMethod(pipe_server_, "start", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, listening));
    pipe_listening_ = listening;
    // The program may outlive the event loop; its pipe thread does not.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Program::stop_pipe_server);
}

void Program::stop_pipe_server()
{
    if (pipe_thread_ == nullptr)
        return;
    PipeServer* server = pipe_server_;
    QMetaObject::invokeMethod(server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    pipe_thread_->quit();
    pipe_thread_->wait();
    delete pipe_thread_;
    pipe_thread_ = nullptr;
    pipe_server_ = nullptr;
    pipe_listening_ = false;
}

QString Program::pipe_path() const
{
    return pipe_listening_ ? pipe_path_ : QString();
}

void Program::install_transfer_reports()
{
    TransferReports::Services services;
    services.balloon = [this](const std::string& title, const std::string& text) {
        post_balloon(1, title, text, std::string());
    };
    services.received.tell_user = [this](const QString& text) {
        if (window_ != nullptr)
            window_->ask_question(QStringLiteral("提示"), text, false);
    };
    TransferReports::install(std::make_unique<TransferReports>(net_.get(), std::move(services)));
    reports_installed_ = true;
    // Watched received files end with the event loop.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { TransferReports::uninstall(net_.get()); });
}

void Program::start_peer_engine()
{
    ManageNetObj* const net = net_.get();
    LanSetup lan = services_.peer_lan ? services_.peer_lan() : LanSetup::from_environment();
    // The network library hands the texts it is given from a socket of its own on 127.0.0.1, which nothing
    // else can bind while it is open: a datagram from that address and port is the library's. Asking for the
    // port makes the socket: that happens here, before the listener opens (a datagram may wait there already),
    // since a socket made later could take the port another local account has just sent from and let go.
    const int library_port = services_.cont.delivering_port();
    lan.from_library = [library_port](const std::string& address, int port) {
        return address == "127.0.0.1" && library_port > 0 && port == library_port;
    };
    lan.dispatch = [this](const std::string& text, bool from_library) {
        on_datagram_message(QByteArray::fromStdString(text), from_library);
    };
    peer_engine_ = std::make_unique<ClientAction>(
        net,
        [](int handle) {
            return std::make_unique<ContPeerConnection>(handle, ContHandles::instance().calls(ContBinding()));
        },
        std::move(lan));
    peer_engine_->set_transfer_calls(TransferReports::program_transfer_calls());
    // Group members reach the engine as the cached groups list them; a job to a group printer is taken only
    // with the right the web API gives its sender.
    peer_engine_->set_group_members([] { return GroupPrinterDataDriver::group_member_instances(); });
    peer_engine_->set_group_print_right([](const std::string& sender, const std::string& key) {
        return GroupPrinterDataDriver::instance()->group_print_right(sender, key);
    });
    // A received job's spool record follows the job on the web API.
    PrintQueueDataDriver::instance().give_spool_calls(*peer_engine_);
    // A friend who has just signed in is not in the list yet: the engine asks the server again before it
    // refuses the friend (at most every 30 s per account).
    peer_engine_->set_friend_reload([net] {
        const std::string own = net->my_user_info_copy().account();
        if (!own.empty())
            SYSTEM_DK().get_friend_list(own, 2, *net);
    });
    // The friends' news: a printer announcement as from the call server, a share notice reloads the friends'
    // shares page, a chat message goes to the chat windows.
    ClientAction::NewsCalls news;
    news.update_friend_print_share = [this](const UserSharePrint& printer) { update_friend_printer(printer); };
    news.reload_friend_shares = [](int code) { RoomWindowHooks::reload_page(0, code); };
    news.deliver_chat = [](dk_Chitchat_MSG message) {
        if (const auto deliver = FriendPageHooks::installed().deliver_chat)
            deliver(std::move(message));
    };
    peer_engine_->set_news_calls(std::move(news));
    ContCallbacks::set_accepting_engine(peer_engine_.get());
}

void Program::stop_peer_engine()
{
    if (!peer_engine_)
        return;
    ContCallbacks::clear_accepting_engine(peer_engine_.get());
    // The engine's threads end with their connections, not at the library's time limit.
    ContPeerConnection::interrupt_all();
    // Running transfers go with the program: their connections close, so the friend sees the job end now; the
    // records stay for a resume.
    if (net_ != nullptr) {
        std::vector<std::string> running;
        net_->lock_transfer_list();
        for (const TransferRecord& record : net_->transfer_list())
            if (record.state() == TransferRecord::Running)
                running.push_back(record.key());
        net_->unlock_transfer_list();
        const ContBinding binding;
        for (const std::string& key : running)
            binding.DLL_Close_socket(key.c_str());
    }
    peer_engine_.reset();
}

void Program::bind_connection_library()
{
    // A missing library or export leaves the program running without peer connections.
    services_.cont.load_dll();
    services_.cont.listen(&ContCallbacks::on_accept, kListenPort);
    services_.cont.set_callbacks(&ContCallbacks::on_transfer_result, &ContCallbacks::on_file_received,
                                 &ContCallbacks::on_transfer_progress, &ContCallbacks::on_link_state);
    // The data folder, not the program folder: the program folder may be read-only, and transfers keep their
    // resume records below this path.
    const QByteArray path = QFile::encodeName(data_folder.endsWith(QLatin1Char('/')) ? data_folder
                                                                                     : data_folder + QLatin1Char('/'));
    services_.cont.set_app_path(path.constData());
}

void Program::connect_data_driver()
{
    data_driver_ = AllDataDriverManager::instance();
    connect(this, &Program::data_refresh_requested, data_driver_,
            &AllDataDriverManager::slot_data_refresh_request_from_ui);
    connect(data_driver_, &AllDataDriverManager::signal_data_refreshed_answer_to_ui, this, &Program::data_refreshed);
}

void Program::start_data_refresh()
{
    if (data_driver_ != nullptr)
        data_driver_->start();
    emit data_refresh_started();
}

void Program::sign_in_reads(ManageNetObj& net, const UserInformation_Model& own,
                            const std::function<void()>& reload_printer_page)
{
    GroupDataDriver::instance()->set_network_manager(&net);
    GroupPrinterDataDriver::instance()->set_network_manager(&net);
    PrinterVerificationDataDriver::instance()->set_network_manager(&net);
    PrintQueueDataDriver::instance().set_network_manager(&net);
    if (reload_printer_page)
        reload_printer_page();
    // The names come from the print service here, not from a page: a program whose printer page never opened
    // still announces what its printers are called now.
    take_current_printer_names(net);
    announce_own_printers(net, own);
    int joined = 0;
    GroupDataDriver::instance()->join_group_from_file(&joined);
    ShareRoomRegistry::instance()->reload_shares();
    RoomWindowHooks::reload_page(0, 0);
    PrintQueueDataDriver::instance().spool_select();
    PrinterVerificationDataDriver::instance()->fetch_my_issue();
    GroupPrinterDataDriver::instance()->auto_install_group_printer(joined);
    PrinterVerificationDataDriver::instance()->fetch_auth_list();
}

void Program::announce_own_printers(ManageNetObj& net, const UserInformation_Model& own)
{
    std::list<SharePrint> printers;
    net.copy_share_print_list(printers);
    for (SharePrint& printer : printers) {
        if (printer.owner_account() != own.account())
            continue;
        printer.set_announce_kind(1);
        printer.set_owner_account(own.account());
        printer.set_owner_instance(own.instance_id());
        net.announce_shared_printers(printer);
    }
}

MainDispatcher::Targets Program::program_targets()
{
    MainDispatcher::Targets t;
    t.trace = [](const std::string& line) { DebugStream(0) << from_gbk(line); };
    t.trace_log = [](const std::string& line) { trace_log_instance()->write(line); };
    t.pipe_log = [this](const std::string& line) {
        if (net_)
            net_->write_pipe_log(line);
    };
    t.print_log = [this](const std::string& line) {
        if (net_)
            net_->write_print_log(line);
    };
    t.own_state = [this] { return net_ ? net_->my_user_info_copy().state() : 0; };
    t.own_account = [this] { return net_ ? net_->my_user_info_copy().account() : std::string(); };
    t.logging_in = [this] { return net_ && net_->is_logging_in(); };
    t.wrap_socket = [](int socket) -> void* {
        const ContBinding binding;
        VL_ContHandle handle = binding.DLL_Cont_setsocket(socket, 2);
        if (handle == nullptr || handle == ContBinding::missing_handle())
            return nullptr;
        // Listed, so that both closing it here and the engine's own close free it.
        binding.DLL_add_socket_list(handle);
        return handle;
    };
    t.close_connection = [](void* connection) { ContBinding().DLL_Cont_close(connection); };
    // A paired socket goes to the peer engine; without one it is closed.
    t.serve_connection = [this](void* connection, const std::string& peer_text) {
        if (!peer_engine_) {
            ContBinding().DLL_Cont_close(connection);
            return;
        }
        peer_engine_->start_connection_thread(ContHandles::instance().add(connection), peer_text);
    };
    t.show_window = [this] {
        if (window_ != nullptr)
            window_->show_window(true);
    };
    t.count_print_job = [this] { count(MainTimer::PrintJob); };
    t.count_friend_request = [this] { count(MainTimer::FriendRequest); };
    t.start_print = [this](const Printfer_model& job, const std::string& settings) {
        if (!dispatch_workers_.start([this, job, settings] { forward_print(job, settings); }) && net_)
            net_->write_print_log(to_gbk(QStringLiteral("程序正在退出，打印任务未发送")));
    };
    t.ask_friend_request = [this](const std::string& inviter) {
        return window_ != nullptr
            && window_->ask_question(QStringLiteral("好友提示"), from_gbk(inviter) + QStringLiteral("邀请你加为好友"),
                                     true);
    };
    t.balloon = [this](int kind, const std::string& title, const std::string& text, const std::string& other) {
        post_balloon(kind, title, text, other);
    };
    t.spool_select = [this] { dispatch_workers_.start([] { PrintQueueDataDriver::instance().spool_select(); }); };
    t.data_refresh = [this](int code) { request_data_refresh(code); };
    t.sign_out_offline = [this] { sign_out(true); };
    add_friend_targets(t);
    t.update_friend_print_share = [this](const UserSharePrint& printer) { update_friend_printer(printer); };
    // What only a window answers.
    t.auto_login = stages_.auto_login;
    t.open_printers_folder = stages_.open_printers_folder;
    t.refresh_printer_page = stages_.refresh_printer_page;
    t.share_file = stages_.share_file;
    return t;
}

void Program::update_friend_printer(const UserSharePrint& printer)
{
    dispatch_workers_.start([this, printer] {
        if (!net_ || WorkerStop::requested())
            return;
        net_->update_friend_print_share(printer);
        on_program_thread([] {
            if (const auto refresh = FriendPageHooks::installed().refresh_printer_page)
                refresh();
        });
    });
}

void Program::on_program_thread(std::function<void()> act)
{
    const WorkerStop::Flag round = WorkerStop::current();
    QMetaObject::invokeMethod(
        this,
        [round, act = std::move(act)] {
            if (!WorkerStop::is_set(round))
                act();
        },
        Qt::QueuedConnection);
}

void Program::attach_window(ProgramWindow* window, WindowSteps steps)
{
    window_ = window;
    stages_ = std::move(steps);
    set_dispatcher_targets(program_targets());
}

void Program::detach_window()
{
    // The workers reach the window's pages through its steps: they end before the steps go.
    stop_workers(false);
    window_ = nullptr;
    stages_ = {};
    set_dispatcher_targets(program_targets());
    if (quitting_)
        return;
    settle_.open();
    // A sign-out still settling opens them once it has settled.
    if (!sign_out_settling()) {
        dispatch_workers_.open();
        workers_.open();
    }
}

UserInformation_Model Program::sign_in_record() const
{
    return sign_in_->record();
}

bool Program::print_held_job(const PrintQueueModel& job)
{
    if (!peer_engine_)
        return false;
    peer_engine_->start_print_job_thread(job);
    return true;
}

QString Program::held_job_folder() const
{
    return peer_engine_ ? peer_engine_->job_root() : QString();
}

void Program::set_dispatcher_targets(MainDispatcher::Targets targets)
{
    dispatcher_ = std::make_unique<MainDispatcher>(std::move(targets));
}

void Program::on_pipe_message(const QByteArray& text)
{
    DebugStream(0) << "管道消息" << QString::fromUtf8(text.constData());
    dispatch_message(text, MainDispatcher::Source::Pipe);
}

void Program::on_datagram_message(const QByteArray& text, bool from_library)
{
    dispatch_message(text, from_library ? MainDispatcher::Source::Library : MainDispatcher::Source::Datagram);
}

void Program::on_offline_message(const QByteArray& text)
{
    dispatch_message(text, MainDispatcher::Source::Replay);
}

void Program::dispatch_message(const QByteArray& text, MainDispatcher::Source source)
{
    // Pages, question boxes and the share dialog are GUI work, whoever delivers the message.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, text, source] { dispatch_message(text, source); }, Qt::QueuedConnection);
        return;
    }
    emit message_unrouted(text);
    dispatcher_->dispatch(text, source);
}

QString Program::spool_root() const
{
    return services_.spool_root.isEmpty() ? PrintForward::default_spool_root() : services_.spool_root;
}

struct Program::Forwarding {
    enum State { Running, Reported, CutOff };
    std::string document;
    std::atomic<int> state{Running};
    // The worker reports how the job ended, unless the program reported it cut off first.
    bool keep()
    {
        int expected = Running;
        return state.compare_exchange_strong(expected, Reported) || expected == Reported;
    }
};

void Program::write_print_log(const std::string& line)
{
    if (services_.print_calls.log)
        services_.print_calls.log(line);
    else if (net_)
        net_->write_print_log(line);
}

PrintForward::Outcome Program::forward_print(Printfer_model job, std::string settings)
{
    auto forwarding = std::make_shared<Forwarding>();
    forwarding->document = PrintForward::document_name(job);
    {
        std::lock_guard<std::mutex> lock(forwardings_mutex_);
        forwardings_.push_back(forwarding);
    }
    PrintForward::Calls calls = services_.print_calls;
    const std::string title = to_gbk(QStringLiteral("打印机"));
    // Once the job was reported cut off, nothing more of it reaches the user or the print log.
    const auto cut_off = [forwarding] { return forwarding->state.load() == Forwarding::CutOff; };
    calls.balloon = [this, title, cut_off, own = services_.print_calls.balloon](const std::string& text) {
        if (cut_off())
            return;
        if (own)
            own(text);
        else
            post_balloon(1, title, text, std::string());
    };
    calls.log = [this, cut_off](const std::string& line) {
        if (!cut_off())
            write_print_log(line);
    };
    calls.keep_outcome = [forwarding] { return forwarding->keep(); };
    PrintForward::Outcome outcome =
        PrintForward(net_.get(), std::move(calls), spool_root()).run(std::move(job), std::move(settings));
    {
        std::lock_guard<std::mutex> lock(forwardings_mutex_);
        forwardings_.remove(forwarding);
    }
    if (!forwarding->keep()) {
        // Reported already, as a broken print: that stands.
        outcome.kind = PrintForward::Outcome::Kind::Failed;
        outcome.reason = PrintForward::broken_text(forwarding->document);
        return outcome;
    }
    post_balloon(1, title, outcome.reason, std::string());
    emit print_finished(static_cast<int>(outcome.kind), QByteArray::fromStdString(outcome.reason));
    return outcome;
}

void Program::cut_off_forwardings()
{
    std::list<std::shared_ptr<Forwarding>> running;
    {
        std::lock_guard<std::mutex> lock(forwardings_mutex_);
        running = forwardings_;
    }
    const std::string title = to_gbk(QStringLiteral("打印机"));
    for (const std::shared_ptr<Forwarding>& forwarding : running) {
        int expected = Forwarding::Running;
        if (!forwarding->state.compare_exchange_strong(expected, Forwarding::CutOff))
            continue;
        const std::string broken = PrintForward::broken_text(forwarding->document);
        write_print_log(broken);
        post_balloon(1, title, broken, std::string());
        emit print_finished(static_cast<int>(PrintForward::Outcome::Kind::Failed), QByteArray::fromStdString(broken));
    }
}

void Program::stop_workers(bool reopen)
{
    // The dispatcher's workers first: they start others' work (announcements, page refreshes) as they end.
    const ProgramWorkers::Clock::time_point until = ProgramWorkers::Clock::now() + ProgramWorkers::kTeardownLimit;
    dispatch_workers_.stop(until);
    workers_.stop(until);
    // A settling sign-out or quit too: its thread reaches the window (balloons) and runs the server logout.
    settle_.stop(until);
    if (reopen) {
        dispatch_workers_.open();
        workers_.open();
        settle_.open();
    }
}

bool Program::post_form(const QString& address, const QByteArray& body)
{
    if (web_ == nullptr) {
        web_ = new QNetworkAccessManager(this);
        connect(web_, &QNetworkAccessManager::finished, this, [](QNetworkReply* reply) {
            const QByteArray answer = reply->read(1 << 20);
            DebugStream(0) << QStringLiteral("返回数据:") + QString::fromUtf8(answer);
            reply->deleteLater();
        });
    }
    QNetworkRequest request{QUrl(address)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = web_->post(request, body);
    // A server that never answers must not keep the request (and its reply) forever.
    const int limit = net_ != nullptr ? net_->web_limits().timeout_ms : WebCall::Limits{}.timeout_ms;
    QTimer::singleShot(limit, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
    return true;
}

bool Program::signed_in_now() const
{
    return net_ != nullptr && net_->my_user_info_copy().state() > 0;
}

MainTimer::Calls Program::timer_calls()
{
    MainTimer::Calls calls;
    calls.now = services_.clock;
    calls.signed_in = [this] { return signed_in_now(); };
    calls.own_account = [this] { return net_ ? net_->my_user_info_copy().account() : std::string(); };
    calls.post = [this](const QString& path, const QByteArray& body) {
        if (net_ != nullptr)
            post_form(WebCall::address(net_->web_base(), path).toString(), body);
    };
    calls.usage_record_form = [this] {
        if (net_ == nullptr)
            return QByteArray();
        return WebCall::form_body(ManageNetObj::usage_record_fields(
            ManageNetObj::version_text(kProgramVersionNumber), net_->mac_text()));
    };
    calls.update_ready = [this] { return services_.update_ready && services_.update_ready(); };
    calls.transfer_running = [this] { return net_ != nullptr && net_->has_unfinished_transfer(); };
    calls.restart = [this] { restart_for_update(); };
    // The peer engine counts the transfers it serves itself.
    calls.collect = [this](MainTimer& timer) {
        const int served = peer_engine_ ? peer_engine_->transfer_count() : 0;
        if (served > served_transfers_seen_) {
            timer.count(MainTimer::Transfer, served - served_transfers_seen_);
            served_transfers_seen_ = served;
        }
    };
    // No network neighbourhood to enumerate here: the LAN peers this client has heard stand for it.
    calls.neighbourhood_count = [this] {
        if (net_ == nullptr)
            return 0;
        net_->lock_friend_list();
        const int count = static_cast<int>(net_->lan_user_list().size());
        net_->unlock_friend_list();
        return count;
    };
    calls.client_kind = [this] {
        DK_Stting* setting = net_ ? net_->get_setting() : nullptr;
        return setting != nullptr ? setting->lan_member_count() : 0;
    };
    return calls;
}

void Program::signed_in()
{
    if (net_ != nullptr) {
        // The settings are written on this thread only: the window's later writes keep what the sign-in left.
        if (DK_Stting* setting = net_->get_setting()) {
            sign_in_->remember_in(*setting);
            setting->writesetting();
        }
        const UserInformation_Model own = net_->my_user_info_copy();
        // The share-discussion windows' lines go out through the share-room sender while somebody is signed in.
        VL_NetShare_Chitchat_Manage::instance()->start(own.account(), own.instance_id());
        VL_Sync_Manage::instance()->signed_in(own.account(), own.machine_key());
    }
    // The own record goes to the local network once per sign-in: peers there list it and answer with theirs,
    // and the engine's automatic friend adding finds them.
    if (peer_engine_)
        peer_engine_->start_lan_broadcast();
    // Jobs the virtual printer made while nobody was signed in go now, oldest first.
    for (const QByteArray& message : waiting_print_jobs::messages(spool_root()))
        dispatch_message(message, MainDispatcher::Source::Spool);
}

void Program::stop_sync_clients()
{
    VL_Sync_Manage::instance()->stop_all_clients();
}

void Program::sign_out(bool forced)
{
    // An attempt under way hands nothing of its account over once this returns.
    sign_in_->cancel();
    // The sync clients use the account that the rest of the sign-out takes away.
    stop_sync_clients();
    emit signing_out(forced);
    stop_account_work();
    forget_account(forced);
    emit signed_out(forced);
}

void Program::stop_account_work()
{
    // What the workers do belongs to the account that goes: they are asked to stop now, and what they would
    // still hand over is dropped; the wait for them runs off this thread.
    dispatch_workers_.request_stop();
    workers_.request_stop();
    schedule_settle();
    if (net_)
        net_->set_signed_in(false);
    // The sender ends and the room client goes with the account: the next sign-in makes its own. The room
    // client's logout pauses, so it ends with the other waits.
    VL_NetShare_Chitchat_Manage::instance()->stop();
    if (ChatRoomClient::exists())
        after_workers([] { ChatRoomClient::destroy_instance(); });
    if (stages_.sign_out_windows)
        stages_.sign_out_windows();
    if (data_driver_ != nullptr)
        data_driver_->stop();
}

void Program::forget_account(bool forced)
{
    if (net_ == nullptr)
        return;
    UserInformation_Model own = net_->my_user_info_copy();
    // The session at the server ends off the GUI thread, once the sign-in's workers have ended; the next
    // sign-in waits for it. Only a signed-in account has one.
    if (own.state() > 0 && !own.account().empty())
        after_workers(server_logout(own, forced));
    own.set_state(0);
    own.set_account(std::string());
    own.set_avatar(std::string());
    net_->set_my_user_info(own);
    net_->restore_local_instance_id();
    own = net_->my_user_info_copy();
    own.set_login_result(0);
    net_->set_my_user_info(own);
    net_->restore_local_nickname();
    net_->set_current_account(net_->my_user_info_copy().ip().c_str());
    // Emptied here rather than on a worker, so that a sign-in that follows at once keeps its new lists.
    net_->lock_friend_list();
    net_->friend_list().clear();
    net_->unlock_friend_list();
    net_->lock_share_print_list();
    net_->friend_print_list().clear();
    net_->unlock_share_print_list();
}

std::function<void()> Program::server_logout(const UserInformation_Model& own, bool forced) const
{
    // The logout names the machine the login chose (the account alone ends nothing), through the library it
    // signed in with (a window may have named another since); each text at most 1024 bytes.
    return [library = sign_in_->signed_in_library(), instance = own.instance_id().substr(0, 1024),
            account = own.account().substr(0, 1024), forced] {
        const SYSTEM_DK facade = library != nullptr ? SYSTEM_DK(*library) : SYSTEM_DK();
        facade.user_client_logout(instance.c_str(), account.c_str(), forced ? 1 : 0);
    };
}

void Program::after_workers(std::function<void()> step)
{
    if (step)
        settle_steps_.push_back(std::move(step));
    schedule_settle();
}

void Program::schedule_settle()
{
    if (settle_scheduled_)
        return;
    settle_scheduled_ = true;
    // Begun when this turn of the event loop is over, so that the steps the rest of the sign-out adds are taken.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (settle_scheduled_)
                begin_settle();
        },
        Qt::QueuedConnection);
}

void Program::begin_settle()
{
    settle_scheduled_ = false;
    std::vector<std::function<void()>> steps;
    steps.swap(settle_steps_);
    const std::chrono::milliseconds deadline(services_.stop_deadline_ms > 0 ? services_.stop_deadline_ms
                                                                             : kStopDeadlineMs);
    ++settles_running_;
    const bool started = settle_.start([this, steps = std::move(steps), deadline] {
        const auto until = std::chrono::steady_clock::now() + deadline;
        const auto left = [until] {
            return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              until - std::chrono::steady_clock::now()));
        };
        // The dispatcher's first: they start others' work as they end.
        const bool ended = dispatch_workers_.wait_for(left()) && workers_.wait_for(left());
        if (!ended) {
            DebugStream(0) << "工作线程未在时限内结束";
            cut_off_forwardings();
        }
        for (const std::function<void()>& step : steps)
            step();
        QMetaObject::invokeMethod(this, [this] { settle_ended(); }, Qt::QueuedConnection);
    });
    if (!started)
        --settles_running_;
}

void Program::settle_ended()
{
    --settles_running_;
    if (sign_out_settling())
        return;
    if (quitting_) {
        finish_quit();
        return;
    }
    dispatch_workers_.open();
    workers_.open();
    emit sign_out_settled();
}

void Program::save_before_quit()
{
    if (stages_.close_windows)
        stages_.close_windows();
    // Asked to stop, not waited for: what the quit keeps is saved first, so that a kill during the wait loses
    // nothing.
    dispatch_workers_.request_stop();
    workers_.request_stop();
    if (net_ != nullptr) {
        net_->save_transfer_list();
        if (DK_Stting* setting = net_->get_setting())
            setting->writesetting();
    }
    // The pipe's socket goes now, not with the process.
    stop_pipe_server();
}

bool Program::quit_on_signals()
{
    auto* handlers = new QuitSignals(this);
    if (!handlers->installed()) {
        DebugStream(0) << "SIGTERM/SIGINT: 无法安装处理程序";
        delete handlers;
        return false;
    }
    connect(handlers, &QuitSignals::requested, this, [this](int number) {
        DebugStream(0) << "收到信号" << number << "，正常退出";
        quit();
    });
    return true;
}

bool Program::quit()
{
    if (quitting_)
        return false;
    quitting_ = true;
    // A restart not yet written is not: the user's quit came first.
    restart_flag_->cancel();
    sign_in_->cancel();
    if (tick_ != nullptr)
        tick_->stop();
    save_before_quit();
    // The room client's logout pauses: it ends with the quit's other waits, off this thread.
    if (ChatRoomClient::exists())
        settle_steps_.push_back([] { ChatRoomClient::destroy_instance(); });
    if (net_ != nullptr) {
        const UserInformation_Model own = net_->my_user_info_copy();
        // Only a signed-in account has a session at the server to end.
        if (own.state() > 0 && !own.account().empty())
            settle_steps_.push_back(server_logout(own, false));
    }
    begin_settle();
    return true;
}

void Program::finish_quit()
{
    VL_NetShare_Chitchat_Manage::instance()->stop();
    if (ChatRoomClient::exists())
        ChatRoomClient::destroy_instance();
    if (stages_.finish)
        stages_.finish();
    else
        QCoreApplication::quit();
}

void Program::clear_restart_flag()
{
    restart_flag_->clear();
}

void Program::restart_for_update()
{
    ++restart_requests_;
    if (quitting_)
        return;
    restart_flag_->request_restart();
}

void Program::restart_flag_ended(int outcome)
{
    if (quitting_)
        return;
    switch (outcome) {
    case RestartFlag::Written:
        quit();
        return;
    case RestartFlag::NoRecord:
        tray_notice(QStringLiteral("更新提示"), QStringLiteral("看门狗尚未就绪，软件没有退出，请稍后再试"));
        return;
    case RestartFlag::Failed:
        tray_notice(QStringLiteral("更新提示"), QStringLiteral("无法写入重启标志，软件没有退出，请稍后再试"));
        return;
    default:
        return;
    }
}

void Program::post_balloon(int kind, std::string title, std::string text, std::string fourth)
{
    if (window_ != nullptr)
        window_->post_balloon(kind, std::move(title), std::move(text), std::move(fourth));
}

void Program::tray_notice(const QString& title, const QString& text)
{
    post_balloon(1, to_gbk(title), to_gbk(text), std::string());
}

void Program::show_page(int page)
{
    if (window_ != nullptr)
        window_->show_page(page);
}

int Program::current_page() const
{
    return window_ != nullptr ? window_->current_page() : 0;
}

bool Program::start_transfer(const VL_File_Transfer_Data& job, QPoint origin)
{
    if (!services_.start_transfer || !services_.start_transfer(job))
        return false;
    if (window_ != nullptr)
        window_->transfer_started(origin);
    return true;
}

void Program::open_user_information(int page)
{
    if (window_ != nullptr)
        window_->open_user_information(page);
}

void Program::show_cursor_message(const QString& text)
{
    if (window_ != nullptr)
        window_->show_cursor_message(text);
}

void Program::show_busy(const QString& text, int kind)
{
    if (window_ != nullptr)
        window_->show_busy(text, kind);
}

void Program::hide_busy()
{
    if (window_ != nullptr)
        window_->hide_busy();
}

QRect Program::available_area() const
{
    return window_ != nullptr ? window_->available_area() : QRect();
}

lbrowse* Program::local_browser() const
{
    return window_ != nullptr ? window_->local_browser() : nullptr;
}
