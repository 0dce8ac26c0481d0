#pragma once
// Whether a window manager runs on the display: only then can a window be
// mapped minimised or without the keyboard. On a bare X server a mapped
// window shows where it was placed and, with the server's default focus,
// takes the keys whenever the pointer is over it.
namespace plat {

// True when a window manager that follows the desktop's conventions (one
// that announces itself on the root window) runs on the X display, and on a
// Wayland display, whose compositor always manages the windows.
bool WindowManagerRunning();

}  // namespace plat
