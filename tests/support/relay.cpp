// The relay's own thread: accepts the program's connections, joins each to the server
// and passes what either end sends, with the file descriptors that come with it.
#include "relay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// As many as one message may carry (the kernel's SCM_MAX_FD).
constexpr size_t MAX_FDS = 253;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

uint32_t word(const std::vector<char>& bytes, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The head of the Wayland message at `at`: its object's id, then a word holding its
// size (high half) and opcode. False while the message is not all there yet.
struct MessageHead {
    uint32_t id = 0;
    uint32_t opcode = 0;
    size_t size = 0;
};
bool readHead(const std::vector<char>& bytes, size_t at, MessageHead& head) {
    if (bytes.size() - at < 8) {
        return false;
    }
    head.id = word(bytes, at);
    const uint32_t sizeAndOpcode = word(bytes, at + 4);
    head.size = sizeAndOpcode >> 16;
    head.opcode = sizeAndOpcode & 0xffff;
    return head.size >= 8 && bytes.size() - at >= head.size;
}

// Sends all of `bytes`, the descriptors with the first part; false when the other end
// is gone.
bool sendAll(int to, const std::vector<char>& bytes, std::vector<int>& fds,
             const std::atomic<bool>& cutAsked) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        iovec part{const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)];
        const size_t count = std::min(fds.size(), MAX_FDS);
        if (count > 0) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * count);
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * count);
        }
        const ssize_t written = sendmsg(to, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN && !cutAsked) {
                // The other end reads slowly; a cut asked for meanwhile is not held up.
                pollfd out{to, POLLOUT, 0};
                poll(&out, 1, 10);
                continue;
            }
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            close(fds[i]);
        }
        fds.erase(fds.begin(), fds.begin() + static_cast<long>(count));
        sent += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

Relay::Relay(Protocol protocol, std::string server, std::string path)
    : protocol_(protocol), server_(std::move(server)), path_(std::move(path)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path_);
    unlink(path_.c_str());
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (listener_ >= 0) {
            close(listener_);
        }
        throw std::runtime_error("no relay at " + path_ + ": " + why);
    }
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    stop_ = true;
    wake();
    thread_.join();
    for (Pair& pair : pairs_) {
        for (int fd : {pair.client, pair.server}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        for (int fd : pair.fdsToClient) {
            close(fd);
        }
        for (int fd : pair.fdsToServer) {
            close(fd);
        }
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
    unlink(path_.c_str());
}

std::string Relay::summary() const {
    std::scoped_lock lock(mutex_);
    std::ostringstream text;
    text << "relay " << path_ << " -> " << server_ << ": " << connections_ << " connection(s), "
         << fromClient_ << " bytes from the program, " << fromServer_ << " from the server, "
         << toClient_ << " passed on to the program";
    for (const Pair& pair : pairs_) {
        if (pair.heldBytes > 0) {
            text << ", " << pair.heldBytes << " bytes kept back";
        }
    }
    if (const SurfaceBuffers window = windowBuffers(); window.buffers > 0) {
        text << "; " << window.text();
    }
    return text.str();
}

std::string Relay::SurfaceBuffers::text() const {
    return "the window's " + std::to_string(buffers) +
           " buffer(s): " + std::to_string(withProgram) + " with the program, " +
           std::to_string(releasesKept) + " release(s) kept back";
}

Relay::SurfaceBuffers Relay::buffersAtCut() const {
    std::scoped_lock lock(mutex_);
    return atCut_;
}

// Of every connection's surfaces, the one that was given the most buffers.
Relay::SurfaceBuffers Relay::windowBuffers() const {
    const Pair* busiest = nullptr;
    uint32_t surface = 0;
    long most = 0;
    for (const Pair& pair : pairs_) {
        for (const auto& [id, given] : pair.buffersGiven) {
            if (given > most) {
                busiest = &pair;
                surface = id;
                most = given;
            }
        }
    }
    SurfaceBuffers window;
    if (busiest == nullptr) {
        return window;
    }
    for (const auto& [id, buffer] : busiest->buffers) {
        if (buffer.surface == surface) {
            ++window.buffers;
            window.withProgram += buffer.withServer ? 0 : 1;
            window.releasesKept += buffer.releaseKept ? 1 : 0;
        }
    }
    return window;
}

void Relay::keepBackLastFrameCallback() {
    keepBack_ = true;
}

void Relay::keepBackFirstFrameCallback() {
    keepFirst_ = true;
    keepBack_ = true;
}

void Relay::keepBackBufferReleases() {
    keepReleases_ = true;
}

void Relay::wake() {
    const char byte = 0;
    (void)write(wake_[1], &byte, 1);
}

// The cuts are made on the relay's thread, between two passes, so that nothing is
// half-sent; the caller returns once it is made.
void Relay::cut() {
    cutAsked_ = true;
    wake();
    while (!cutDone_ && !stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Relay::cutWrites(int thenMs) {
    cutWritesAsked_ = thenMs;
    wake();
    while (!cutDone_ && !stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Relay::cutNow() {
    for (Pair& pair : pairs_) {
        shutdown(pair.client, SHUT_RDWR);
        shutdown(pair.server, SHUT_RDWR);
    }
}

void Relay::run() {
    while (!stop_) {
        std::vector<pollfd> polled{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        {
            std::scoped_lock lock(mutex_);
            if (cutAsked_ && !cutDone_) {
                atCut_ = windowBuffers();
                cutNow();
                cutDone_ = true;
            }
            if (cutWritesAsked_ >= 0 && !writesCut_) {
                writesCut_ = true;
                for (Pair& pair : pairs_) {
                    // The program's end of the socket now says EPIPE to a write. What it
                    // wrote before still reaches the server, and the server's answers
                    // still reach the program, so that it is not left waiting for a reply
                    // to a request lost in the cut: it goes on to its next write.
                    shutdown(pair.client, SHUT_RD);
                }
                cutAt_ = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(cutWritesAsked_.load());
                cutDone_ = true;
            }
            if (writesCut_ && std::chrono::steady_clock::now() >= cutAt_) {
                cutNow();
            }
            for (const Pair& pair : pairs_) {
                // Once what the program wrote before its writes were cut is passed on,
                // its end is read no more.
                polled.push_back({pair.client, static_cast<short>(pair.drained ? 0 : POLLIN), 0});
                polled.push_back({pair.server, POLLIN, 0});
            }
        }
        if (poll(polled.data(), polled.size(), 10) <= 0) {
            continue;
        }
        if ((polled[1].revents & POLLIN) != 0) {
            char bytes[16];
            (void)read(wake_[0], bytes, sizeof bytes);
        }
        if ((polled[0].revents & POLLIN) != 0) {
            accept();
        }
        std::scoped_lock lock(mutex_);
        for (size_t i = 2; i + 1 < polled.size(); i += 2) {
            Pair& pair = pairs_[(i - 2) / 2];
            bool open = pair.client >= 0;
            for (const bool fromClient : {true, false}) {
                const short events = polled[fromClient ? i : i + 1].revents;
                if (open && (events & POLLIN) != 0) {
                    open = pass(pair, fromClient);
                    if (!open && fromClient && writesCut_) {
                        pair.drained = true; // the end of what it wrote before the cut
                        open = true;
                    }
                } else if (open && (events & (POLLHUP | POLLERR)) != 0) {
                    open = false;
                }
            }
            if (!open && pair.client >= 0) {
                // One end gone: the other is told so at once.
                close(pair.client);
                close(pair.server);
                pair.client = -1;
                pair.server = -1;
            }
        }
    }
}

void Relay::accept() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(server_);
    if (server < 0 ||
        connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(client);
        if (server >= 0) {
            close(server);
        }
        return;
    }
    std::scoped_lock lock(mutex_);
    Pair pair;
    pair.client = client;
    pair.server = server;
    pairs_.push_back(std::move(pair));
    ++connections_;
}

bool Relay::pass(Pair& pair, bool fromClient) {
    std::vector<char> data(1 << 16);
    iovec part{data.data(), data.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_FDS)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received =
        recvmsg(fromClient ? pair.client : pair.server, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (received <= 0) {
        return false;
    }
    data.resize(static_cast<size_t>(received));
    std::vector<int>& fds = fromClient ? pair.fdsToServer : pair.fdsToClient;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const auto* first = reinterpret_cast<const int*>(CMSG_DATA(header));
            fds.insert(fds.end(), first, first + count);
        }
    }
    if (fromClient) {
        fromClient_ += received;
        if (protocol_ == Protocol::Wayland) {
            watchRequests(pair, data);
        }
        return sendAll(pair.server, data, fds, cutAsked_);
    }
    fromServer_ += received;
    if (protocol_ == Protocol::Wayland) {
        data = filterEvents(pair, data);
    }
    // Descriptors wait for a byte to go with: they belong to a message still partial.
    if (!sendAll(pair.client, data, fds, cutAsked_)) {
        return false;
    }
    toClient_ += static_cast<long>(data.size());
    return true;
}

// wl_surface.frame is request 3, 12 bytes with the callback's new id;
// wl_surface.attach request 1, 20 bytes with the buffer's id first;
// wl_surface.commit request 6, 8 bytes. A buffer is made by wl_shm_pool.create_buffer
// (request 0, 32 bytes) or zwp_linux_buffer_params_v1.create_immed (request 3, 28 bytes),
// the new id first.
void Relay::watchRequests(Pair& pair, const std::vector<char>& data) {
    std::vector<char>& bytes = pair.fromClient;
    bytes.insert(bytes.end(), data.begin(), data.end());
    size_t at = 0;
    for (MessageHead head; readHead(bytes, at, head);) {
        const auto [id, opcode, size] = head;
        if (opcode == 3 && size == 12) {
            pair.framesAsked[id].push_back(word(bytes, at + 8));
        } else if ((opcode == 0 && size == 32) || (opcode == 3 && size == 28)) {
            pair.buffers[word(bytes, at + 8)] = Buffer{};
        } else if (opcode == 1 && size == 20) {
            // A null buffer, or none of the program's, takes back one attached before.
            if (pair.buffers.contains(word(bytes, at + 8))) {
                pair.attached[id] = word(bytes, at + 8);
            } else {
                pair.attached.erase(id);
            }
        } else if (opcode == 6 && size == 8) {
            const auto attached = pair.attached.find(id);
            if (attached != pair.attached.end()) {
                const auto buffer = pair.buffers.find(attached->second);
                if (buffer != pair.buffers.end()) {
                    buffer->second = Buffer{id, true, false};
                    ++pair.buffersGiven[id];
                }
                pair.attached.erase(attached);
            }
            const auto asked = pair.framesAsked.find(id);
            if (asked != pair.framesAsked.end()) {
                if (keepBack_ && !asked->second.empty()) {
                    pair.keptBack.insert(keepFirst_ ? asked->second.front() : asked->second.back());
                }
                pair.framesAsked.erase(asked);
            }
        }
        at += size;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(at));
}

// A callback's answer is its done event (event 0, 12 bytes) and wl_display's delete_id
// (object 1, event 1) with its id. wl_buffer.release is a buffer's event 0, 8 bytes.
std::vector<char> Relay::filterEvents(Pair& pair, const std::vector<char>& data) {
    std::vector<char>& bytes = pair.fromServer;
    bytes.insert(bytes.end(), data.begin(), data.end());
    std::vector<char> passed;
    size_t at = 0;
    for (MessageHead head; readHead(bytes, at, head);) {
        const auto [id, opcode, size] = head;
        bool keep = false;
        const bool callbackDone = opcode == 0 && size == 12 && pair.keptBack.contains(id);
        const auto buffer = opcode == 0 && size == 8 ? pair.buffers.find(id) : pair.buffers.end();
        if (buffer != pair.buffers.end()) {
            // The program has it back once its release is passed on.
            buffer->second.releaseKept = keepReleases_;
            buffer->second.withServer = keepReleases_;
        }
        if (callbackDone || (buffer != pair.buffers.end() && keepReleases_)) {
            keep = true;
            keptBack_ = true;
        } else if (id == 1 && opcode == 1 && size == 12) {
            keep = pair.keptBack.contains(word(bytes, at + 8));
            // A deleted buffer's id may be given to an object of another kind.
            pair.buffers.erase(word(bytes, at + 8));
        }
        if (keep) {
            pair.heldBytes += static_cast<long>(size);
        } else {
            passed.insert(passed.end(), bytes.begin() + static_cast<long>(at),
                          bytes.begin() + static_cast<long>(at + size));
        }
        at += size;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(at));
    return passed;
}
