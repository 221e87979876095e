/*
 * Builds a transfer record whose speed text starts as "连接中" in GBK.
 */
#include "sharing/TransferRecord.h"

#include "qt/GbkCodec.h"

TransferRecord::TransferRecord(bool tail_flag)
    : speed_text_(to_gbk(QStringLiteral("连接中")))
    , tail_flag_(tail_flag)
{
}
