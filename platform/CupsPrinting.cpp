/*
 * Manages print queues by sending IPP requests to a CUPS server. A public call opens a Session,
 * whose connection lasts for that call alone; new_request builds the request, send passes it on
 * and gives the answer back as an owned Response. The status or the attributes of that answer then
 * become names, entries, a flag or an AdminResult. Listing treats an unreachable server like one
 * without queues, while add_printer reports the two apart. Requests that change a queue are
 * preceded by a check of its name.
 */
#include "Printing.h"

#include <cups/cups.h>

#include <cstdio>
#include <unistd.h>

namespace {

// unique_ptr doesn't call its deleter for a null pointer, so a failed connect needs no case of its
// own.
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Response = std::unique_ptr<ipp_t, IppDelete>;

std::string printer_uri(const std::string& name)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     name.c_str());
    return uri;
}

// An empty name leaves the printer URI out, as the request for the whole list needs. ippNewRequest
// has already put in the charset and the language, and IPP expects the target URI right after
// them, so it is added before the user name. The caller owns the request until it goes to
// Session::send.
ipp_t* new_request(ipp_op_t operation, const std::string& name)
{
    ipp_t* request = ippNewRequest(operation);
    if (!name.empty())
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri(name).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return request;
}

// Null means that no answer came. The success codes run from 0 up to "conflicting", so an answer
// saying that some attributes were ignored or replaced counts as success too; a caller that
// depends on one attribute has to read it back.
bool succeeded(const Response& response)
{
    return response && ippGetStatusCode(response.get()) <= IPP_STATUS_OK_CONFLICTING;
}

class Session {
public:
    Session(const std::string& server, int timeout_ms)
    {
        // With no server given, libcups picks its own default.
        const std::string host = server.empty() ? cupsServer() : server;
        // The connect takes milliseconds but httpSetTimeout takes seconds: 2500 becomes 2.5, where
        // an integer division would make it 2.
        connection_.reset(httpConnect2(host.c_str(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                       timeout_ms, nullptr));
        if (connection_)
            httpSetTimeout(connection_.get(), timeout_ms / 1000.0, nullptr, nullptr);
    }

    // Check this before any request: libcups reads a null connection as its own default one, so
    // the request would bypass the server and the timeout chosen here.
    bool ok() const { return connection_ != nullptr; }
    http_t* http() const { return connection_.get(); }

    // Takes the request.
    Response send(ipp_t* request, const char* resource, const char* file = nullptr)
    {
        // Both calls free the request whether or not they succeed, so the caller must not touch it
        // afterwards. A file is sent as data behind the attributes.
        return Response(file ? cupsDoFileRequest(http(), request, resource, file)
                             : cupsDoRequest(http(), request, resource));
    }

    // reached: whether the service answered at all (an empty list is an answer).
    std::vector<std::string> printers(bool* reached = nullptr)
    {
        ipp_t* request = new_request(IPP_OP_CUPS_GET_PRINTERS, {});
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
        Response response = send(request, "/");
        // Set before the status is looked at: an answer with an error status gives no names but
        // still counts as reached.
        if (reached)
            *reached = response != nullptr;
        std::vector<std::string> names;
        if (!succeeded(response))
            return names;
        for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
            // Separators between the printers have no name, and a std::string must not be built
            // from null, so the pointer is tested first.
            const char* name = ippGetName(a);
            if (name && std::string(name) == "printer-name" && ippGetValueTag(a) == IPP_TAG_NAME)
                names.emplace_back(ippGetString(a, 0, nullptr));
        }
        return names;
    }

    // Collects attributes into one entry until its group ends. For printer A, a separator and
    // printer B, the separator stores A and the flush after the loop stores B.
    std::vector<PrinterEntry> entries()
    {
        ipp_t* request = new_request(IPP_OP_CUPS_GET_PRINTERS, {});
        static const char* const wanted[] = {"printer-name", "printer-make-and-model", "printer-info",
                                             "color-supported"};
        // The 4 is the length of wanted and has to change with it.
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
        Response response = send(request, "/");
        std::vector<PrinterEntry> out;
        if (!succeeded(response))
            return out;
        // One group of attributes per printer; groups are parted by attributes without a name.
        PrinterEntry entry;
        auto flush = [&] {
            if (!entry.name.empty())
                out.push_back(entry);
            // Start afresh, or a printer without a description would inherit that of the one
            // before.
            entry = PrinterEntry();
        };
        for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
            const char* name = ippGetName(a);
            if (name == nullptr) {
                flush();
                continue;
            }
            // The answer also carries operation attributes such as the charset, which belong to no
            // printer.
            if (ippGetGroupTag(a) != IPP_TAG_PRINTER)
                continue;
            if (std::string(name) == "color-supported" && ippGetValueTag(a) == IPP_TAG_BOOLEAN) {
                // 2 stands for colour and 1 for none; a printer that doesn't report the attribute
                // keeps the default of PrinterEntry.
                entry.colour = ippGetBoolean(a, 0) ? 2 : 1;
                continue;
            }
            const char* value = ippGetString(a, 0, nullptr);
            if (std::string(name) == "printer-name" && value)
                entry.name = value;
            else if (std::string(name) == "printer-make-and-model" && value)
                entry.make_and_model = value;
            else if (std::string(name) == "printer-info" && value)
                entry.description = value;
        }
        // No separator follows the last printer, so it is stored here.
        flush();
        return out;
    }

    // One printer attribute as text; empty when the queue or the attribute is missing.
    std::string attribute(const std::string& name, const char* attribute_name)
    {
        ipp_t* request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, attribute_name);
        Response response = send(request, "/");
        if (!succeeded(response))
            return {};
        // IPP_TAG_ZERO accepts any value type; for a value that isn't text ippGetString gives
        // null, which ends as an empty string.
        ipp_attribute_t* found = ippFindAttribute(response.get(), attribute_name, IPP_TAG_ZERO);
        const char* value = found ? ippGetString(found, 0, nullptr) : nullptr;
        return value ? value : "";
    }

    bool remove(const std::string& name)
    {
        return succeeded(send(new_request(IPP_OP_CUPS_DELETE_PRINTER, name), "/admin/"));
    }

private:
    Connection connection_;
};

// Administrative requests never ask anybody for a password: without the rights they fail.
const char* no_password(const char*, http_t*, const char*, const char*, void*)
{
    // Null cancels the authentication. The request then ends with the "authentication canceled"
    // status, which add_printer reports as forbidden.
    return nullptr;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& item : names) {
        if (item == name)
            return true;
    }
    return false;
}

} // namespace

CupsPrinting::CupsPrinting(std::string server, int timeout_ms)
    : server_(std::move(server))
    , timeout_ms_(timeout_ms)
{
}

// An empty list can also mean that the server was not reached; service_running tells the two
// apart.
std::vector<std::string> CupsPrinting::list_printers()
{
    Session session(server_, timeout_ms_);
    return session.ok() ? session.printers() : std::vector<std::string>();
}

std::vector<PrinterEntry> CupsPrinting::list_printer_entries()
{
    Session session(server_, timeout_ms_);
    return session.ok() ? session.entries() : std::vector<PrinterEntry>();
}

// An open connection is not enough: the service counts as running once it has answered an IPP
// request, with whatever status.
bool CupsPrinting::service_running()
{
    Session session(server_, timeout_ms_);
    bool reached = false;
    if (session.ok())
        session.printers(&reached);
    return reached;
}

bool CupsPrinting::delete_printer(const std::string& name)
{
    // An empty name must not get through, because new_request would then leave out the URI that
    // says which queue to delete.
    if (!is_valid_printer_name(name))
        return false;
    Session session(server_, timeout_ms_);
    return session.ok() && session.remove(name);
}

bool CupsPrinting::set_description(const std::string& name, const std::string& description)
{
    if (!is_valid_printer_name(name))
        return false;
    cupsSetPasswordCB2(no_password, nullptr);
    Session session(server_, timeout_ms_);
    // The operation below creates a queue that doesn't exist yet, so an unknown name has to be
    // stopped here.
    if (!session.ok() || !contains(session.printers(), name))
        return false;
    ipp_t* modify = new_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
    // Only the description is sent; the queue's other settings stay as they are.
    ippAddString(modify, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, description.c_str());
    return succeeded(session.send(modify, "/admin/"));
}

// Adds a queue in stages: check the name, reach the service, rule out an existing queue, send the
// request, confirm the operation policy, then sort the failures. The policy comes before the
// success return because the service may accept the request without applying it.
AdminResult CupsPrinting::add_printer(const PrinterQueue& queue)
{
    if (!is_valid_printer_name(queue.name))
        return {AdminResult::Status::refused, 0, "invalid queue name"};
    cupsSetPasswordCB2(no_password, nullptr);
    Session session(server_, timeout_ms_);
    if (!session.ok())
        return {AdminResult::Status::unreachable, 0, cupsLastErrorString() ? cupsLastErrorString() : ""};
    bool reached = false;
    const std::vector<std::string> existing = session.printers(&reached);
    if (!reached)
        return {AdminResult::Status::unreachable, 0, cupsLastErrorString() ? cupsLastErrorString() : ""};
    // Without this test the same operation would quietly change the existing queue instead of
    // adding one.
    if (contains(existing, queue.name))
        return {AdminResult::Status::exists, 0, "queue exists"};

    ipp_t* add = new_request(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue.name);
    ippAddString(add, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, queue.device_uri.c_str());
    ippAddString(add, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, queue.description.c_str());
    ippAddString(add, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, queue.location.c_str());
    // A job the device cannot take ends there instead of holding the queue.
    ippAddString(add, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-error-policy", nullptr, "abort-job");
    if (!queue.op_policy.empty())
        ippAddString(add, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-op-policy", nullptr, queue.op_policy.c_str());
    // CUPS creates a queue stopped and rejecting jobs; these two attributes make it usable at
    // once.
    ippAddBoolean(add, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
    ippAddInteger(add, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
    Response response = session.send(add, "/admin/", queue.ppd_path.empty() ? nullptr : queue.ppd_path.c_str());
    // Status and text are saved now because the session calls below overwrite the last error of
    // libcups.
    const ipp_status_t status = response ? ippGetStatusCode(response.get()) : cupsLastError();
    const std::string text = cupsLastErrorString() ? cupsLastErrorString() : "";
    // The service makes the queue before it looks at the policy: a queue without the policy asked for is
    // taken away again rather than left open to whatever the default allows.
    if (!queue.op_policy.empty()
        && (succeeded(response) || text.find("printer-op-policy") != std::string::npos)
        && session.attribute(queue.name, "printer-op-policy") != queue.op_policy) {
        // A queue that isn't listed needs no removal. If one is listed and stays, the result
        // carries the error of the removal, not that of the add.
        if (contains(session.printers(), queue.name) && !session.remove(queue.name))
            return {AdminResult::Status::refused, static_cast<int>(cupsLastError()),
                    "the queue without the operation policy " + queue.op_policy + " cannot be removed"};
        return {AdminResult::Status::no_policy, static_cast<int>(status),
                "no operation policy " + queue.op_policy + (text.empty() ? "" : ": " + text)};
    }
    if (succeeded(response))
        return {};
    AdminResult result{AdminResult::Status::refused, static_cast<int>(status), text};
    // The rights are tested first: "authentication canceled" lies above IPP_STATUS_ERROR_INTERNAL
    // and comes without an answer, so the last test would take it for an unreachable service.
    if (status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_NOT_AUTHORIZED
        || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED)
        result.status = AdminResult::Status::forbidden;
    else if (text.find("device-uri") != std::string::npos || text.find("device URI") != std::string::npos)
        result.status = AdminResult::Status::no_backend;
    else if (!response && status >= IPP_STATUS_ERROR_INTERNAL)
        result.status = AdminResult::Status::unreachable;
    return result;
}
