/*
 * Fills a job record from 8-bit texts, converting each from GBK to QString.
 */
#include "core/records/PrintQueueModel.h"

#include "qt/GbkCodec.h"

void PrintQueueModel::from_std_fields(const std::string& uuid_text, const std::string& origin,
                                      const std::string& accept, const std::string& origin_key,
                                      const std::string& accept_key, const std::string& printer,
                                      const std::string& printer_key, const std::string& document,
                                      const std::string& client_path, int page_count)
{
    // The texts share one type, so swapped arguments would compile unnoticed; keep the order of
    // the parameters.
    uuid = from_gbk(uuid_text);
    origin_email = from_gbk(origin);
    accept_email = from_gbk(accept);
    origin_uuid = from_gbk(origin_key);
    accept_uuid = from_gbk(accept_key);
    printer_name = from_gbk(printer);
    printer_uuid = from_gbk(printer_key);
    file_name = from_gbk(document);
    file_client_path = from_gbk(client_path);
    page_num = QString::number(page_count);
    // A reused record starts waiting again, but members not assigned here, such as file_path and
    // print_time, keep their old values.
    status = waiting;
}
