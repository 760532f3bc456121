// A relay between a program and its display server over Unix sockets (Wayland's or
// X11's), passing bytes and file descriptors on both ways, which a test can cut at the
// moment it is about: the server gone while the program waits inside a frame, or while
// it writes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class Relay {
  public:
    // Listens at `path` (made by the relay, removed with it) and joins every connection
    // made there to a new one to `server`. A Wayland relay reads the messages it passes,
    // so that it can keep one back.
    enum class Protocol : std::uint8_t { Wayland, X11 };
    Relay(Protocol protocol, std::string server, std::string path);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    const std::string& path() const { return path_; }
    // What has gone through so far: connections, and bytes each way.
    std::string summary() const;
    long bytesFromClient() const { return fromClient_; }

    // Wayland: from the next frame on, the frame callback asked for last before each
    // surface's commit is not answered (its done event, and the delete_id after it, are
    // kept back); every other event still reaches the program. A swap that waits for
    // the callback its library asked for with the last frame then waits for ever.
    void keepBackLastFrameCallback();
    // Wayland: the same for the frame callback asked for first before each commit: the
    // one a frame loop asks for before its swap, ahead of its library's own.
    void keepBackFirstFrameCallback();
    // Wayland: from now on, no buffer the program has drawn into is given back to it
    // (wl_buffer.release is kept back); every other event still reaches it. Once each of
    // its buffers is with the compositor, its driver waits inside the frame for one.
    void keepBackBufferReleases();
    // Whether an answer (or a release) has been kept back.
    bool keptBack() const { return keptBack_; }
    // Wayland: the buffers of the program's surface given the most buffers (its window's,
    // which its driver draws into) as the relay saw them when cut() cut.
    struct SurfaceBuffers {
        long buffers = 0;      // committed to it, not deleted
        long withProgram = 0;  // of those, the ones it has back: released, not committed since
        long releasesKept = 0; // of those, the ones whose release is kept back
        std::string text() const;
    };
    SurfaceBuffers buffersAtCut() const;
    // Bytes passed on to the program so far.
    long bytesToClient() const { return toClient_; }

    // The server gone: every connection closed at once, both ends.
    void cut();
    // The server gone as a writer meets it first: each program's end is shut for its
    // writes (they fail with EPIPE) while its reads still get what the server sends;
    // the rest is cut after `then` milliseconds.
    void cutWrites(int thenMs);

  private:
    // A wl_buffer of the program's: the surface it was last committed to, and whether it
    // is with the compositor (committed, its release not passed on since).
    struct Buffer {
        uint32_t surface = 0;
        bool withServer = false;
        bool releaseKept = false;
    };
    struct Pair {
        int client = -1;
        int server = -1;
        std::vector<char> fromClient; // partial Wayland messages, parsed as they come
        std::vector<char> fromServer;
        std::vector<int> fdsToClient; // received, not yet sent on with a byte
        std::vector<int> fdsToServer;
        // wl_surface.frame requests since each surface's last commit, and the callbacks
        // whose answer is kept back.
        std::map<uint32_t, std::vector<uint32_t>> framesAsked;
        std::set<uint32_t> keptBack;
        std::map<uint32_t, Buffer> buffers;    // by wl_buffer id, until deleted
        std::map<uint32_t, uint32_t> attached; // each surface's buffer until its commit
        std::map<uint32_t, long> buffersGiven; // commits with a buffer, by surface
        long heldBytes = 0;
        bool drained = false; // the program's writes are cut, and the last passed on
    };
    void run();
    void accept();
    // Moves what one end sent to the other; false when that end is gone.
    bool pass(Pair& pair, bool fromClient);
    void watchRequests(Pair& pair, const std::vector<char>& data);
    std::vector<char> filterEvents(Pair& pair, const std::vector<char>& data);
    void cutNow(); // on the relay's thread
    SurfaceBuffers windowBuffers() const;
    void wake();

    Protocol protocol_;
    std::string server_;
    std::string path_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<Pair> pairs_;
    long connections_ = 0;
    std::atomic<long> fromClient_{0};
    std::atomic<long> fromServer_{0};
    std::atomic<long> toClient_{0};
    std::atomic<bool> keepBack_{false};
    std::atomic<bool> keepFirst_{false}; // with keepBack_: the first asked, not the last
    std::atomic<bool> keepReleases_{false};
    std::atomic<bool> keptBack_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> cutAsked_{false};
    std::atomic<bool> cutDone_{false};
    std::atomic<long> cutWritesAsked_{-1}; // the milliseconds to the rest of the cut
    bool writesCut_ = false;
    std::chrono::steady_clock::time_point cutAt_;
    SurfaceBuffers atCut_;
    std::thread thread_;
};
