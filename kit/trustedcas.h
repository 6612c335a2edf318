#ifndef TRUSTEDCAS_H
#define TRUSTEDCAS_H

#include <QList>
#include <QSslCertificate>

#include <memory>

struct x509_store_st;

// The CAs a TLS connection trusts: the system's, where the usual systems
// keep them (hashed folders, looked up as a chain needs them; else the
// bundle files), the ones OpenSSL's SSL_CERT_FILE and SSL_CERT_DIR name,
// and the process's or a connection's own. The process's store is built
// once and shared by every connection (OpenSSL locks it): a bundle of every
// CA is read once per process, not per connection.
class TrustedCas
{
public:
    struct StoreFree
    {
        void operator()(x509_store_st *store) const;
    };
    using Store = std::unique_ptr<x509_store_st, StoreFree>;

    // A reference of the process's store (the system's CAs and those of
    // setProcessCas); *systemRead: whether any CA of the system's or the
    // variables' could be read.
    static Store processStore(bool *systemRead);
    // A store of the system's CAs and own, for one connection.
    static Store storeWith(const QList<QSslCertificate> &own, bool *systemRead);
    // The CAs the process trusts beside the system's (none in the program;
    // tests and benchmarks add theirs). The process's store is built anew
    // at its next use, the system's locations looked at again.
    static void setProcessCas(const QList<QSslCertificate> &cas);
};

#endif
