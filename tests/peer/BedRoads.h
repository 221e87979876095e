#pragma once
// The commands of peer_share_host that drive the program's own workers in the two-machine test bed: the
// transfer records (the floating window's download job, the records window's resume, the library's reports
// with their balloons), the print thread that forwards a job to a friend's printer, and the share worker with
// its server alignment and friends' notices. Everything goes through the driver's own VL_cont, never the
// program's default binding, which this program cannot load from its folder.
//
//   friend <account> <instance id> <ip>   an online friend instance, as a friend's sign-in would list it
//   spoolroot                              "@@ spoolroot <folder>" the virtual printer's spool folder
//   print <owner> <printer> <document> <job folder> <pages> <copies>
//                                          the print thread on a worker: "@@ print done <document>" at its end;
//                                          balloons "@@ balloon <title>|<text>", log lines "@@ printlog <text>"
//   download <ip> <peer id> <peer account> <peer path> <local folder>
//                                          a download job as the floating window starts one: "@@ download <key>"
//   records                                "@@ records <key>:<state>:<percent>:<speed text>;..." (GBK shown as UTF-8)
//   tip                                    "@@ tip <name>|<percent>|<speed>;..." the floating window's rows after a
//                                          refresh of the records window
//   reconnect <key>                        the records window's resume of that row: "@@ resumed <key>|none"
//   rows                                   "@@ rows 0:<key>/<buttons>,...;1:...;2:...;" the records window's
//                                          pages in row order with each row's shown buttons ('+' between)
//   pause <key>, cancel <key>              the in-progress row's "暂停传输" / "取消传输": "@@ pause <key>|none"
//   delete <key>                           the received row's "删除记录": "@@ delete <key>|none"
//   folder <key>                           the received row's "所在目录": "@@ folder <path it opens>", then
//                                          "@@ folder <key>|none"
//   share <path> <account>:<right>,...     a new share through the share worker: "@@ share done <share id>"
//   unshare <path>                         withdraws the own share of that path: "@@ unshare done"
//   reshare <path> <account>:<right>,...   changes the grants of the own share of that path, telling each
//                                          friend what changed for them: "@@ reshare done"
//   shares <kind>                          the server's share list of the own account (1: own, 0: offered to
//                                          it): "@@ shares <complete> <owner>|<path>|<right>;..."
// A friend's chat block shows as "@@ chat <kind> <sender> <text>", a share notice's page reload as
// "@@ reloadshares <code>".

#include <functional>
#include <memory>
#include <string>

class ClientAction;
class DynamicLibrary;
class ManageNetObj;
class SYSTEM_DK;

class BedRoads {
public:
    // say: writes one "@@ " line.
    BedRoads(ManageNetObj& net, const SYSTEM_DK& facade, ClientAction& actions, const DynamicLibrary& zip,
             std::string own, std::string bind, std::function<void(const std::string&)> say);
    ~BedRoads();

    // The library's reports reach the transfer records through the program's TransferReports.
    void install_reports();
    // After a sign-in: the own record's instance id and network.
    void signed_in(const std::string& instance_id);
    // True when the verb was one of these commands. Runs on the GUI thread.
    bool handle(const std::string& verb, const std::string& argument);

    // The network all test-bed machines share.
    static constexpr const char* kNetworkKey = "testbed";

private:
    struct State;
    std::unique_ptr<State> state_;
};
