#pragma once
// Every message box of the program passes through DoMessageBox (installed as
// the platform's prompt answerer). Once a replay run was asked for on the
// command line nobody is at the keyboard: the box answers itself with the
// refusing choice of its button set; while the run's session executes the
// prompt is also recorded in the run's result and logged.
#include "platform/Prompt.h"

// The answer of an unattended box by its button set: OK -> OK, Abort/Retry/
// Ignore -> Abort, Yes/No/Cancel and Yes/No -> No, anything else -> Cancel.
int UnattendedAnswer(unsigned flags);

// `show` puts the box on the screen (the platform's dialog backend).
int DoMessageBox(const plat::PromptRequest& request, bool replayRunRequested,
                 const plat::PromptHandler& show);

// The box buttons in the program's words (確定, 取消, 是, 否, 中止, 重試, 略過).
plat::PromptButtonLabels ProgramPromptButtons();
