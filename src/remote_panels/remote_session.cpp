#include "remote_session.h"

#include <wx/app.h>

void remote_post_to_gui(std::function<void()> fn) {
    if (wxTheApp != nullptr) wxTheApp->CallAfter(std::move(fn));
}

RemoteSession::RemoteSession(RemoteClient::Config config, RemoteListener* listener)
    : bound(config.request_timeout) {
    client = std::make_unique<RemoteClient>(std::move(config), listener, nullptr);
}

RemoteSession::~RemoteSession() { Stop(); }

bool RemoteSession::Start(std::string* error) {
    if (!client->Start(error)) {
        stopped = true;
        return false;
    }
    return true;
}

void RemoteSession::Stop() {
    stopped = true;
    client->Stop();
}

RemoteCalls::RemoteCalls(std::shared_ptr<RemoteSession> remote_session)
    : session(std::move(remote_session)), token(std::make_shared<Token>(Token{this})) {}

RemoteCalls::~RemoteCalls() {
    token.reset();  // outcomes posted already find no owner
    for (const auto& [ticket, handle] : out) {
        if (handle != 0 && session) session->Client().Cancel(handle);
    }
}

void RemoteCalls::Send(const RemoteRequest& request, Done done) {
    const uint64_t ticket = ++next_ticket;
    // Runs on the GUI thread: hands the outcome over unless the owner has gone.
    auto on_gui = [weak = std::weak_ptr<Token>(token), ticket,
                   done = std::move(done)](const RemoteResult& result) {
        const std::shared_ptr<Token> alive = weak.lock();
        if (!alive) return;
        alive->owner->out.erase(ticket);
        done(result);
    };
    out[ticket] = 0;
    if (!session || session->Stopped()) {
        RemoteResult result;
        result.error = RemoteError::NotConnected;
        result.message = "not connected to the broker";
        remote_post_to_gui([on_gui, result] { on_gui(result); });
        return;
    }
    // The client calls back on its own threads: the outcome travels to the GUI thread.
    out[ticket] = session->Client().Send(request, [on_gui](const RemoteResult& result) {
        remote_post_to_gui([on_gui, result] { on_gui(result); });
    });
}
