// The buttons of the program's message boxes read the program's words
// (確定, 取消, 是, 否) whatever the toolkit's locale: under LANG=C, GTK
// would label them OK and Cancel beside the program's Chinese text. Each
// box is the real one on the display; its buttons are read from GTK and the
// one with the program's word for yes or OK is pressed, which must give that
// answer.
#include <dlfcn.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/MessageBoxOverride.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "support/TestSupport.h"
#include "support/wx/ModalAnswers.h"
#include "support/wx/WxTestApp.h"

namespace {

// The few GTK calls the test needs, looked up in the toolkit the program
// runs on (no GTK headers are installed for building).
struct PromptButtonsGtk {
    struct List {
        void* data;
        List* next;
        List* prev;
    };
    using Walk = void (*)(void*, void*);
    List* (*toplevels)() = nullptr;
    void (*freeList)(List*) = nullptr;
    int (*visible)(void*) = nullptr;
    size_t (*messageDialogType)() = nullptr;
    size_t (*buttonType)() = nullptr;
    size_t (*containerType)() = nullptr;
    int (*isA)(void*, size_t) = nullptr;
    void (*forall)(void*, Walk, void*) = nullptr;
    const char* (*label)(void*) = nullptr;
    void (*clicked)(void*) = nullptr;
    int (*activateDefault)(void*) = nullptr;

    PromptButtonsGtk() {
        auto get = [](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(RTLD_DEFAULT, name));
        };
        get(toplevels, "gtk_window_list_toplevels");
        get(freeList, "g_list_free");
        get(visible, "gtk_widget_get_visible");
        get(messageDialogType, "gtk_message_dialog_get_type");
        get(buttonType, "gtk_button_get_type");
        get(containerType, "gtk_container_get_type");
        get(isA, "g_type_check_instance_is_a");
        get(forall, "gtk_container_forall");
        get(label, "gtk_button_get_label");
        get(clicked, "gtk_button_clicked");
        get(activateDefault, "gtk_window_activate_default");
    }
    bool Complete() const {
        return toplevels && freeList && visible && messageDialogType && buttonType &&
               containerType && isA && forall && label && clicked && activateDefault;
    }
    // The message box up now, or null.
    void* ShownBox() const {
        void* found = nullptr;
        List* all = toplevels();
        for (List* l = all; l; l = l->next)
            if (isA(l->data, messageDialogType()) && visible(l->data)) found = l->data;
        freeList(all);
        return found;
    }
    // Every button inside `widget`, in packing order.
    void Buttons(void* widget, std::vector<void*>& out) const {
        if (isA(widget, buttonType())) {
            out.push_back(widget);
            return;
        }
        if (!isA(widget, containerType())) return;
        struct Ctx {
            const PromptButtonsGtk* gtk;
            std::vector<void*>* out;
        } ctx{this, &out};
        forall(
            widget,
            [](void* child, void* data) {
                auto* c = static_cast<Ctx*>(data);
                c->gtk->Buttons(child, *c->out);
            },
            &ctx);
    }
};

// The boxes of this test are answered by the test itself, from GTK.
struct BoxesPressedFromGtk : testsupport::ModalAnswer {
    bool Covers(wxDialog& dialog) const override {
        return dynamic_cast<wxMessageDialog*>(&dialog) != nullptr;
    }
};

class PromptButtons : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        if (!gtk.Complete()) GTEST_SKIP() << "the toolkit is not GTK";
        plat::SetPromptButtonLabels(ProgramPromptButtons());
    }
    void TearDown() override { plat::SetPromptButtonLabels({}); }

    // Shows a real box of `flags`, reads its buttons' labels and presses the
    // one labelled `press` (Enter, the default button, when `press` is
    // empty); the answer the box gave.
    int ShowAndPress(unsigned flags, const std::string& press, std::vector<std::string>& labels) {
        wxTimer poll;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            void* box = gtk.ShownBox();
            if (!box) return;
            std::vector<void*> buttons;
            gtk.Buttons(box, buttons);
            labels.clear();
            for (void* b : buttons) labels.push_back(gtk.label(b) ? gtk.label(b) : "");
            if (press.empty()) {
                poll.Stop();
                gtk.activateDefault(box);
                return;
            }
            for (void* b : buttons)
                if (gtk.label(b) && press == gtk.label(b)) {
                    poll.Stop();
                    gtk.clicked(b);
                    return;
                }
            // A box without the button: its first one, so the test goes on.
            if (std::chrono::steady_clock::now() > end && !buttons.empty()) {
                poll.Stop();
                gtk.clicked(buttons.front());
            }
        });
        poll.Start(50);
        plat::PromptRequest req;
        req.text = L"加工參數已變更，是否繼續？";
        req.flags = flags;
        const int answer = plat::ShowPromptBackend(req);
        poll.Stop();
        std::sort(labels.begin(), labels.end());
        return answer;
    }

    PromptButtonsGtk gtk;
    BoxesPressedFromGtk pressed;
};

TEST_F(PromptButtons, BoxesSpeakTheProgramsWordsWhateverTheLocale) {
    auto word = [](uint32_t id) { return plat::WideToUtf8(LoadResString(id)); };
    const std::string ok = word(45024), cancel = word(44158), yes = word(43393), no = word(43394);
    ASSERT_EQ(ok, "確定");
    ASSERT_EQ(cancel, "取消");
    ASSERT_EQ(yes, "是");
    ASSERT_EQ(no, "否");
    struct Case {
        unsigned flags;
        std::vector<std::string> labels;
        std::string press;
        int answer;
    };
    const Case cases[] = {
        {plat::MB_OK | plat::MB_ICONINFORMATION, {ok}, ok, plat::IDOK},
        {plat::MB_OKCANCEL | plat::MB_ICONINFORMATION, {ok, cancel}, ok, plat::IDOK},
        {plat::MB_OKCANCEL, {ok, cancel}, cancel, plat::IDCANCEL},
        {plat::MB_YESNO | plat::MB_ICONQUESTION, {yes, no}, yes, plat::IDYES},
        {plat::MB_YESNO | plat::MB_DEFBUTTON2, {yes, no}, no, plat::IDNO},
        {plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION, {yes, no, cancel}, yes, plat::IDYES},
        {plat::MB_YESNOCANCEL, {yes, no, cancel}, cancel, plat::IDCANCEL},
    };
    for (const Case& c : cases) {
        std::vector<std::string> labels;
        EXPECT_EQ(ShowAndPress(c.flags, c.press, labels), c.answer) << c.flags << " " << c.press;
        std::vector<std::string> expected = c.labels;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(labels, expected) << c.flags;
    }
}

// Enter takes the box's default button: the first, or the second where the
// caller asked for it (a question whose safe answer is to stop).
TEST_F(PromptButtons, EnterTakesTheDefaultButton) {
    const struct {
        unsigned flags;
        int answer;
    } cases[] = {
        {plat::MB_OKCANCEL | plat::MB_ICONWARNING, plat::IDOK},
        {plat::MB_OKCANCEL | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2, plat::IDCANCEL},
        {plat::MB_YESNO | plat::MB_ICONQUESTION, plat::IDYES},
        {plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2, plat::IDNO},
    };
    for (const auto& c : cases) {
        std::vector<std::string> labels;
        EXPECT_EQ(ShowAndPress(c.flags, "", labels), c.answer) << c.flags;
    }
}

}  // namespace
