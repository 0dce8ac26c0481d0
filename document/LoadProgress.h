#pragma once
// The state behind the load dialog (CLoadProgressDlg): a status line, a bar
// of 0..100 percent, the file name in the title, and a Cancel that asks for
// confirmation and then only raises a flag. Long file operations (the model
// import, the package export) drive it step by step and poll the flag; the
// dialog only shows it.
//
// The window comes from a view factory that the UI installs
// (SetLoadProgressViewFactory). Without one (tests, a run without windows)
// the state works the same, only nothing is painted and pumping dispatches
// nothing.
//
// Threads: Open, Close, PumpMessages and OnCancel belong to the thread that
// opened it (the UI thread). SetProgress, SetStatus and the flag may be used
// from a reader's worker thread: they only store values, which the next
// PumpMessages on the UI thread hands to the window.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class LoadProgress;

// The window of a LoadProgress. Called on the UI thread only.
class ILoadProgressView {
public:
    virtual ~ILoadProgressView() = default;  // destroys the window
    // Shows the current state: title, status text, percent, Cancel enabled.
    virtual void Refresh() = 0;
    // Removes and dispatches every waiting message of the UI thread.
    virtual void Pump() = 0;
};

// Creates the window for a LoadProgress (modeless, centred over the main
// window, shown and painted). May return null: the progress then runs
// without a window.
using LoadProgressViewFactory = std::function<std::unique_ptr<ILoadProgressView>(LoadProgress&)>;
// Installs the factory (an empty function: no windows). UI thread.
void SetLoadProgressViewFactory(LoadProgressViewFactory factory);

class LoadProgress {
public:
    // fileName: shown in the title (may be empty); cancelText: the Cancel
    // confirmation, empty for string 45494.
    explicit LoadProgress(std::wstring fileName = {}, std::wstring cancelText = {});
    ~LoadProgress();  // closes
    LoadProgress(const LoadProgress&) = delete;
    LoadProgress& operator=(const LoadProgress&) = delete;

    // Creates the window through the installed factory: status "準備中..."
    // (45493), bar 0. Calling it again while open does nothing.
    void Open();
    // Destroys the window. From then on SetProgress and SetStatus do nothing.
    void Close();
    bool IsOpen() const { return open_.load(); }

    // --- What the window shows ------------------------------------------------
    // "讀取檔案 — <file>" (45492), or "讀取檔案" (45491) without a file name;
    // the text given to SetTitle when there is one.
    std::wstring Title() const;
    // A title of the caller's own (an export is no file being read). Before Open.
    void SetTitle(std::wstring title) { title_ = std::move(title); }
    std::wstring Status() const;
    int32_t Percent() const { return percent_.load(); }  // 0..100
    const std::wstring& FileName() const { return fileName_; }
    // False once a cancel has been confirmed (no second Cancel).
    bool CancelEnabled() const { return !cancelled_.load(); }
    // The text of the Cancel button (44158).
    static std::wstring CancelButtonText();

    // --- Driving it -------------------------------------------------------------
    // Clamps to 0..100 and shows it at once (when called on the UI thread).
    void SetProgress(int32_t percent);
    void SetStatus(const std::wstring& text);
    void SetStatus(uint32_t stringId);  // a string-table text
    // Hands the state to the window and dispatches the waiting messages.
    // False once cancelled. UI thread only (elsewhere it only reports the flag).
    bool PumpMessages();
    bool Cancelled() const { return cancelled_.load(); }

    // The Cancel button and the Escape key: asks the confirmation (Yes/No,
    // question icon); Yes raises the flag, shows "正在取消..." (45495) and
    // disables Cancel. Never closes anything. True when the flag is now set.
    bool OnCancel();

    // True on the thread that opened it (before Open: the constructing thread).
    bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

private:
    void RefreshView();

    std::wstring fileName_;
    std::wstring title_;
    std::wstring cancelText_;
    std::thread::id owner_;
    std::atomic<bool> open_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<int32_t> percent_{0};
    mutable std::mutex statusMutex_;
    std::wstring status_;
    std::unique_ptr<ILoadProgressView> view_;
};

// Runs `work` on one worker thread while this (the UI) thread pumps
// `progress` every 25 ms until it ends, so the window keeps answering. `work`
// must not throw. When no thread can be started, `work` runs here.
void RunWhilePumping(LoadProgress& progress, const std::function<void()>& work);
