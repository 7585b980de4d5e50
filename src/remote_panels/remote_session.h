// The window's client of the bridges (src/remote), shared by the remote panels and the
// dialogs they open, and the way its answers reach the GUI thread.
//
// The client runs on threads of its own; nothing of it ever waits on the GUI thread. Each
// owner of requests (the panels, a dialog) sends through a RemoteCalls of its own: every
// outcome is handed to the owner's callback on the GUI thread, exactly once, unless the
// RemoteCalls was destroyed first (its requests are then cancelled and their outcomes
// dropped), so a dialog that closes while its request is out is never called back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "remote_client.h"

// Runs fn on the GUI thread, later (from any thread). Dropped when there is no application.
void remote_post_to_gui(std::function<void()> fn);

class RemoteSession {
  public:
    RemoteSession(RemoteClient::Config config, RemoteListener* listener);
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    // Starts the client's threads (which connect in the background); false with why.
    bool Start(std::string* error);
    // Ends the client: no listener call and no outcome come after it. Requests sent later
    // end "not connected" at once. GUI thread.
    void Stop();
    bool Stopped() const { return stopped; }

    RemoteClient& Client() { return *client; }
    // How long a request waits for its answer.
    std::chrono::milliseconds RequestBound() const { return bound; }

  private:
    std::unique_ptr<RemoteClient> client;
    std::chrono::milliseconds bound;
    bool stopped = false;
};

class RemoteCalls {
  public:
    using Done = std::function<void(const RemoteResult&)>;

    explicit RemoteCalls(std::shared_ptr<RemoteSession> session);
    // Cancels every request still out; none of their callbacks runs afterwards.
    ~RemoteCalls();
    RemoteCalls(const RemoteCalls&) = delete;
    RemoteCalls& operator=(const RemoteCalls&) = delete;

    // Sends the request; done gets its outcome later on the GUI thread. GUI thread.
    void Send(const RemoteRequest& request, Done done);
    // Requests whose outcome has not been handed over yet.
    size_t Out() const { return out.size(); }
    RemoteSession* Session() const { return session.get(); }

  private:
    struct Token {
        RemoteCalls* owner;
    };

    std::shared_ptr<RemoteSession> session;
    std::shared_ptr<Token> token;
    std::map<uint64_t, uint64_t> out;  // ticket -> the client's handle (0: none)
    uint64_t next_ticket = 0;
};
