// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The Созвучник authors

// A desktop session manager of the smallest kind, for the end-to-end tests:
// it speaks the X session management protocol (libSM) to the clients that
// connect, and ends the session when told to.
//
// Prints "SESSION_MANAGER=<address>" once it listens, "registered" when a
// client has registered, "died" once it has told the clients to die after
// they saved. A line "shutdown" on stdin asks every client to save for a
// shutdown (with interaction allowed) and then to die, as logging out does.

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every callback below and the loop in main share these three globals without locking, because the
// callbacks run only inside IceProcessMessages, on the one thread. A connection enters the
// connections list when it is accepted and enters clients later, when its session protocol set-up
// reaches new_client.
std::vector<SmsConn> clients;
std::vector<IceConn> connections;
// Clients that still owe a "save done" in the current shutdown. Set from the client count in main
// and counted down in save_yourself_done.
int saving = 0;

void say(const char* line)
{
    std::printf("%s\n", line);
    // Standard output to a pipe is block buffered, so without the flush a waiting test would not
    // see the line.
    std::fflush(stdout);
}

// Gives each client a fresh ID and ignores the one it brings from an earlier session, since no
// session is ever restored. Both strings belong to this function and are freed here.
Status register_client(SmsConn conn, SmPointer, char* previous_id)
{
    std::free(previous_id);
    char* id = SmsGenerateClientID(conn);
    const Status ok = SmsRegisterClientReply(conn, id);
    std::free(id);
    say("registered");
    return ok;
}

void interact_request(SmsConn conn, SmPointer, int)
{
    // Permission is granted at once rather than queued, so several clients may interact at the
    // same time and interact_done has nothing to hand on.
    SmsInteract(conn);
}
void interact_done(SmsConn, SmPointer, Bool) {}
void save_yourself_request(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}
void save_yourself_phase2_request(SmsConn conn, SmPointer)
{
    // Phase two starts straight away, without waiting for the other clients to finish phase one.
    SmsSaveYourselfPhase2(conn);
}

// Each client is told to die as soon as it has saved, not when all have. With two clients saving
// goes 2, 1, 0, and only the second reply prints "died".
void save_yourself_done(SmsConn conn, SmPointer, Bool)
{
    SmsDie(conn);
    if (--saving == 0)
        say("died");
}

void close_connection(SmsConn conn, SmPointer, int count, char** reasons)
{
    SmFreeReasons(count, reasons);
    // The ICE connection has to be fetched first, because SmsCleanUp frees the session connection
    // that leads to it.
    IceConn ice = SmsGetIceConnection(conn);
    SmsCleanUp(conn);
    // With negotiation off, IceCloseConnection closes at once instead of first asking the peer to
    // agree.
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    for (auto it = clients.begin(); it != clients.end(); ++it)
        if (*it == conn) {
            clients.erase(it);
            break;
        }
    for (auto it = connections.begin(); it != connections.end(); ++it)
        if (*it == ice) {
            connections.erase(it);
            break;
        }
}

// The handler owns the properties and their array, so both are freed. Nothing is stored, which is
// why get_properties answers with an empty list.
void set_properties(SmsConn, SmPointer, int count, SmProp** props)
{
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

void delete_properties(SmsConn, SmPointer, int count, char** names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void get_properties(SmsConn conn, SmPointer)
{
    SmsReturnProperties(conn, 0, nullptr);
}

Status new_client(SmsConn conn, SmPointer, unsigned long* mask, SmsCallbacks* callbacks,
                  char** failure)
{
    *failure = nullptr;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
            SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask |
            SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
    // Each bit in the mask needs its callback set here. No manager_data is set, so handlers must
    // not use their SmPointer argument.
    callbacks->register_client.callback = register_client;
    callbacks->interact_request.callback = interact_request;
    callbacks->interact_done.callback = interact_done;
    callbacks->save_yourself_request.callback = save_yourself_request;
    callbacks->save_yourself_phase2_request.callback = save_yourself_phase2_request;
    callbacks->save_yourself_done.callback = save_yourself_done;
    callbacks->close_connection.callback = close_connection;
    callbacks->set_properties.callback = set_properties;
    callbacks->delete_properties.callback = delete_properties;
    callbacks->get_properties.callback = get_properties;
    clients.push_back(conn);
    return 1;
}

// The test's clients run as the same user on the same machine.
Bool any_host(char*)
{
    return True;
}

// The default ICE handler exits the process. Returning instead lets IceProcessMessages report the
// error to the loop in main, which closes the connection.
void ignore_io_error(IceConn) {}

} // namespace

int main()
{
    char error[256] = {};
    // A client that goes away is no reason for the manager to exit.
    IceSetIOErrorHandler(ignore_io_error);
    // This registers the session protocol with ICE, so it comes before listening starts.
    if (!SmsInitialize("sozvuchnik-test-sm", "1.0", new_client, nullptr, any_host, sizeof error,
                       error)) {
        std::fprintf(stderr, "SmsInitialize: %s\n", error);
        return 1;
    }
    int count = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&count, &listeners, sizeof error, error) || count == 0) {
        std::fprintf(stderr, "IceListenForConnections: %s\n", error);
        return 1;
    }
    // Only the local transports: nothing from the network.
    std::vector<IceListenObj> local;
    for (int i = 0; i < count; ++i) {
        IceSetHostBasedAuthProc(listeners[i], any_host);
        if (IceGetListenConnectionString(listeners[i]) &&
            std::strncmp(IceGetListenConnectionString(listeners[i]), "local/", 6) == 0)
            local.push_back(listeners[i]);
    }
    if (local.empty()) {
        std::fprintf(stderr, "no local transport to listen on\n");
        return 1;
    }
    char* address = IceComposeNetworkIdList(int(local.size()), local.data());
    std::printf("SESSION_MANAGER=%s\n", address);
    std::fflush(stdout);
    std::free(address);

    std::string input;
    for (;;) {
        // Rebuilt on every turn because connections come and go. Slot 0 is standard input, then
        // come the local listeners, then the connections: with two listeners and three
        // connections, slots 0, 1 to 2 and 3 to 5.
        std::vector<pollfd> fds{{STDIN_FILENO, POLLIN, 0}};
        for (IceListenObj listener : local)
            fds.push_back({IceGetListenConnectionNumber(listener), POLLIN, 0});
        for (IceConn conn : connections)
            fds.push_back({IceConnectionNumber(conn), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            return 1;

        if (fds[0].revents) {
            char buffer[64];
            const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
            // End of input is the normal way to stop the manager.
            if (got <= 0)
                return 0;
            // A read may end in the middle of a command, so "shut" and "down\n" are joined here
            // before the search.
            input.append(buffer, std::size_t(got));
            if (input.find("shutdown\n") != std::string::npos) {
                input.clear();
                saving = int(clients.size());
                for (SmsConn conn : clients)
                    SmsSaveYourself(conn, SmSaveLocal, True, SmInteractStyleAny, False);
            }
        }
        for (std::size_t i = 0; i < local.size(); ++i) {
            if (!fds[1 + i].revents)
                continue;
            IceAcceptStatus status;
            // An accepted connection has not finished its handshake; later IceProcessMessages
            // calls carry it on.
            if (IceConn conn = IceAcceptConnection(local[i], &status))
                connections.push_back(conn);
        }
        // The loop walks a copy because close_connection can erase from connections while
        // IceProcessMessages runs.
        const std::vector<IceConn> open = connections;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (!fds[1 + local.size() + i].revents)
                continue;
            // Only an I/O error is cleaned up here. When a client closes its session in the
            // regular way, close_connection has already closed the connection, and it must not be
            // closed twice.
            if (IceProcessMessages(open[i], nullptr, nullptr) == IceProcessMessagesIOError) {
                IceSetShutdownNegotiation(open[i], False);
                IceCloseConnection(open[i]);
                for (auto it = connections.begin(); it != connections.end(); ++it)
                    if (*it == open[i]) {
                        connections.erase(it);
                        break;
                    }
            }
        }
    }
}
