#include "trustedcas.h"

#include <QByteArray>
#include <QMutex>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <climits>
#include <cstdlib>
#include <dirent.h>

namespace {

// Hashed folders (a file per CA, named by its subject's hash), as OpenSSL
// and Qt 5 looked for them, and where openSUSE and Fedora make theirs.
const char *const hashedFolders[] = {
    "/etc/ssl/certs",
    "/usr/lib/ssl/certs",
    "/usr/share/ssl",
    "/usr/local/ssl",
    "/var/ssl/certs",
    "/usr/local/ssl/certs",
    "/etc/openssl/certs",
    "/opt/openssl/certs",
    "/etc/ssl",
    "/var/lib/ca-certificates/openssl",
    "/etc/pki/ca-trust/extracted/pem/directory-hash",
};

// Every CA in one file, where a system keeps no hashed folder.
const char *const bundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",                // Debian, Ubuntu, Arch, Alpine
    "/etc/pki/tls/certs/ca-bundle.crt",                  // Fedora, RHEL
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", // the same, where it is made
    "/var/lib/ca-certificates/ca-bundle.pem",            // openSUSE
    "/etc/ssl/ca-bundle.pem",                            // older openSUSE
    "/etc/ssl/cert.pem",                                 // Alpine, the BSDs
    "/usr/local/share/certs/ca-root-nss.crt",            // FreeBSD's package
    "/usr/share/ssl/certs/ca-bundle.crt",                // older Red Hat
};

QByteArray canonical(const char *path)
{
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) ? QByteArray(resolved) : QByteArray();
}

bool hashedName(const char *name)
{
    int i = 0;
    for (; i < 8; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    if (name[i++] != '.' || name[i] < '0' || name[i] > '9')
        return false;
    while (name[i] >= '0' && name[i] <= '9')
        ++i;
    return name[i] == '\0';
}

// Stops at the first entry: a look, not a count.
bool holdsHashedCas(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (hashedName(entry->d_name)) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

void addUnique(QList<QByteArray> *to, const QByteArray &path)
{
    if (!path.isEmpty() && !to->contains(path))
        to->append(path);
}

// The system's hashed folders that hold CAs; where there is none, the
// bundle files (Qt 5's rule: a hashed folder is read as a chain needs it,
// and a system that has one keeps the same CAs in it as in its bundle).
void systemLocations(QList<QByteArray> *folders, QList<QByteArray> *files)
{
    QList<QByteArray> candidates;
    addUnique(&candidates, canonical(X509_get_default_cert_dir()));
    for (const char *folder : hashedFolders)
        addUnique(&candidates, canonical(folder));
    for (const QByteArray &folder : qAsConst(candidates)) {
        if (holdsHashedCas(folder))
            folders->append(folder);
    }
    if (!folders->isEmpty())
        return;
    addUnique(files, canonical(X509_get_default_cert_file()));
    for (const char *file : bundleFiles)
        addUnique(files, canonical(file));
}

TrustedCas::Store build(const QList<QSslCertificate> &own, bool *systemRead)
{
    *systemRead = false;
    TrustedCas::Store store(X509_STORE_new());
    if (!store)
        return store;
    QList<QByteArray> folders;
    QList<QByteArray> files;
    systemLocations(&folders, &files);
    *systemRead = !folders.isEmpty();
    // OpenSSL's own variables, beside the system's locations.
    const QByteArray envFolders = qgetenv(X509_get_default_cert_dir_env());
    for (const QByteArray &folder : envFolders.split(':')) {
        if (!folder.isEmpty()) {
            folders << folder;
            *systemRead = *systemRead || holdsHashedCas(folder);
        }
    }
    const QByteArray envFile = qgetenv(X509_get_default_cert_file_env());
    if (!envFile.isEmpty())
        files << envFile;
    if (!folders.isEmpty()) {
        X509_LOOKUP *lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
        for (const QByteArray &folder : qAsConst(folders)) {
            if (lookup)
                X509_LOOKUP_add_dir(lookup, folder.constData(), X509_FILETYPE_PEM);
        }
    }
    if (!files.isEmpty()) {
        X509_LOOKUP *lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_file());
        for (const QByteArray &file : qAsConst(files)) {
            if (lookup && X509_load_cert_crl_file(lookup, file.constData(), X509_FILETYPE_PEM) > 0)
                *systemRead = true;
        }
    }
    for (const QSslCertificate &ca : own) {
        const QByteArray der = ca.toDer();
        const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
        if (X509 *x = d2i_X509(nullptr, &bytes, der.size())) {
            X509_STORE_add_cert(store.get(), x);
            X509_free(x);
        }
    }
    // A missing location or a CA already there is no error: a refusal
    // says what was read.
    ERR_clear_error();
    return store;
}

QMutex processLock;
QList<QSslCertificate> processCas; // guarded by processLock, as the two below
// Built at its first use; never freed at exit, where OpenSSL may have been
// cleaned up before it.
X509_STORE *processShared = nullptr;
bool processSystemRead = false;

}

void TrustedCas::StoreFree::operator()(x509_store_st *store) const
{
    X509_STORE_free(store);
}

TrustedCas::Store TrustedCas::processStore(bool *systemRead)
{
    QMutexLocker locker(&processLock);
    if (!processShared)
        processShared = build(processCas, &processSystemRead).release();
    *systemRead = processSystemRead;
    if (!processShared || X509_STORE_up_ref(processShared) != 1)
        return Store();
    return Store(processShared);
}

TrustedCas::Store TrustedCas::storeWith(const QList<QSslCertificate> &own, bool *systemRead)
{
    return build(own, systemRead);
}

void TrustedCas::setProcessCas(const QList<QSslCertificate> &cas)
{
    QMutexLocker locker(&processLock);
    processCas = cas;
    // Connections keep the store they were given.
    X509_STORE_free(processShared);
    processShared = nullptr;
}
