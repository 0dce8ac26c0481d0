#pragma once
// The panes and the view the program's frame is built with. Tests build
// frames with factories of their own where they need fakes.
#include "document/ui/FramePanes.h"
#include "document/ui/ViewFrame.h"

FramePaneFactories DefaultPaneFactories();
// The view of a document window: the 3D view.
ViewFactory DefaultViewFactory();
