#pragma once
// The loss of the display: the X server gone (a session that ends without a
// signal, a remote display's connection cut). The toolkit's own answer is to
// end the process at once with exit code 1, losing whatever was not saved.
// Here `onLost` runs first, on the UI thread, and the process then ends with
// exit code 0. `onLost` must not rely on a window call: none reaches a
// display any more.
#include <functional>

namespace plat {

// Takes over from the toolkit's handler; call once the display is open,
// from the UI thread. A later call replaces `onLost`.
void OnDisplayLost(std::function<void()> onLost);

}  // namespace plat
