#pragma once
// The signed manifest of a package, at its address + ".sig", fetched under the package download's bounds: it is
// cut off only after a time without a byte (or the whole transfer's bound), so a slow network that still moves
// gets it. A signature that could not be fetched is a failed download, not a missing signature.

#include <QByteArray>
#include <QString>

struct SignatureFetch {
    bool fetched = false; // a whole answer of the server's arrived: what it holds is for the check to judge
    QByteArray body;      // empty when the answer was longer than any manifest can be
    QString failure;      // why it could not be fetched, for the trace
};

struct SignatureFetchLimits {
    int stall_ms = 30000;          // no byte for this long
    int total_ms = 30 * 60 * 1000; // the whole transfer
};

SignatureFetch fetch_signature(const QString& package_address, const SignatureFetchLimits& limits);
