// Message maps: a class's table of the messages it handles, searched from the most
// derived class to its bases.
//
// Each entry is a message, a notification code and a control id (the last two for
// WM_COMMAND only) and a plain function that casts the object back to the class whose
// map holds the entry and calls its handler with the parameters that handler takes.
// So a handler is an ordinary member function, and no member pointers are cast.
#pragma once

#include <windows.h>

class CCmdTarget;

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;  // WM_COMMAND: the notification code (0 for a button click or menu)
    UINT nID;    // WM_COMMAND: the control or command id
    LRESULT (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Anything that can handle messages or commands through a message map.
class CCmdTarget {
  public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
    static const AFX_MSGMAP* GetThisMessageMap();

    // The first entry of this object's maps for the message (and, for WM_COMMAND, code
    // and id); null when none handles it.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
    // Runs the command's handler; FALSE when no map entry handles it.
    BOOL OnCmdMsg(UINT id, UINT code);
};

#define DECLARE_MESSAGE_MAP()                     \
  protected:                                      \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { \
        return GetThisMessageMap();                     \
    }                                                   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {   \
        using ThisClass [[maybe_unused]] = theClass;    \
        typedef baseClass TheBaseClass;                 \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                      \
    { 0, 0, 0, nullptr }                                                       \
    }                                                                          \
    ;                                                                          \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                               \
    }

#define AFX_THIS(t) (static_cast<ThisClass*>(t))

#define ON_COMMAND(id, memberFxn)                                                         \
    {WM_COMMAND, 0, static_cast<UINT>(id), [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_THIS(t)->memberFxn();                                                        \
         return 0;                                                                        \
     }},
#define AFX_ON_NOTIFY(code, id, memberFxn)                       \
    {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), \
     [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {              \
         AFX_THIS(t)->memberFxn();                               \
         return 0;                                               \
     }},
#define ON_BN_CLICKED(id, memberFxn) AFX_ON_NOTIFY(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) AFX_ON_NOTIFY(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) AFX_ON_NOTIFY(CBN_KILLFOCUS, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) AFX_ON_NOTIFY(CBN_EDITCHANGE, id, memberFxn)

// A message of the program's own: the handler takes both parameters and gives the result.
#define ON_MESSAGE(message, memberFxn) \
    {static_cast<UINT>(message), 0, 0, \
     [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { return AFX_THIS(t)->memberFxn(w, l); }},

#define ON_WM_SYSCOMMAND()                                                   \
    {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
         AFX_THIS(t)->OnSysCommand(static_cast<UINT>(w), l);                 \
         return 0;                                                           \
     }},
#define ON_WM_PAINT()                                               \
    {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_THIS(t)->OnPaint();                                    \
         return 0;                                                  \
     }},
#define ON_WM_QUERYDRAGICON()                                               \
    {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         return reinterpret_cast<LRESULT>(AFX_THIS(t)->OnQueryDragIcon());  \
     }},
#define ON_WM_CLOSE()                                               \
    {WM_CLOSE, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_THIS(t)->OnClose();                                    \
         return 0;                                                  \
     }},
#define ON_WM_DESTROY()                                               \
    {WM_DESTROY, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
         AFX_THIS(t)->OnDestroy();                                    \
         return 0;                                                    \
     }},
