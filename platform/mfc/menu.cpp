/*
 * Keeps one temporary CMenu per handle, so repeated lookups share an object until DeleteTempMap
 * destroys them all.
 */
#include "platform/mfc/menu.h"

#include <map>

namespace {
std::map<HMENU, CMenu>& temporary() {
    static std::map<HMENU, CMenu> map;
    return map;
}
}  // namespace

CMenu* CMenu::FromHandle(HMENU hMenu) {
    if (hMenu == nullptr) return nullptr;
    CMenu& menu = temporary()[hMenu];
    menu.m_hMenu = hMenu;
    return &menu;
}

void CMenu::DeleteTempMap() {
    temporary().clear();
}
