/*
 * Provides one shared do-nothing frame, so views need no null checks.
 */
#include "view/IViewFrame.h"

IViewFrame& NullViewFrame() {
    static IViewFrame none;
    return none;
}
