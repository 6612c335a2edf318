#ifndef KEPTRUN_H
#define KEPTRUN_H

#include <QtGlobal>

#include <memory>

// What a run keeps beside its connection from one fetch pass to the next,
// for either protocol's client: whether a later pass takes over what a pass
// leaves on its way, and the session that was on.
template<typename Client> class KeptRun
{
public:
    // continues: a later pass of the run takes over what is asked ahead.
    KeptRun(std::shared_ptr<Client> client, bool continues)
        : kept(client ? std::move(client) : std::make_shared<Client>())
        , continuing(continues)
    {
    }

    Client &client() { return *kept; }
    bool continues() const { return continuing; }
    // Whether the last pass left what it asked for on this session for the
    // next.
    bool carries() const { return carried && session != 0 && session == kept->session(); }
    void carry() { carried = true; }

    qint64 session = 0; // the client's session what is kept belongs to

protected:
    // The next pass starts afresh.
    void forget()
    {
        session = 0;
        carried = false;
    }

private:
    std::shared_ptr<Client> kept;
    bool continuing;
    bool carried = false;
};

#endif
