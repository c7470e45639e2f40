// Which widgets on the screen are the controls a user meets: what the display window leaves in sight
// (the acquisition page's placing) and what qv-viewer-check --widgets tells a check that works the
// application with the pointer. One rule for both, so that a check looks at what the placing keeps clear.
#pragma once

class QWidget;

// One control where the screen shows it: a control the user works (a button, check and radio buttons
// among them, a drop-down list, an edit, a spin box, or a scrolled view such as a list or a text, its
// view and scroll bars parts of it), or a widget that holds no visible widget of its own (a text, a
// progress bar, the menu bar, ...) but an empty frame. A scroll area that holds controls is none, nor is
// any other widget that holds visible ones: a walk of a window looks into them.
bool IsOneControl(const QWidget& aWidget);
