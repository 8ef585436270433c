// The one Dear ImGui configuration of both builds: 32-bit characters, so glyphs above U+FFFF
// (such as the lock emoji) can be drawn.
#pragma once
#define IMGUI_USE_WCHAR32

// Item hooks: Dear ImGui reports every widget's id, rectangle and label through these when
// GImGui->TestEngineHookItems is set. Only the headless host (src/ui/headless_host.h) sets it, so
// that tests can click a widget by its label; in the program the flag stays off and the hooks are
// never called. They are defined inline here, so the ImGui library needs nothing from the program.
#define IMGUI_ENABLE_TEST_ENGINE
struct ImGuiContext;
struct ImRect;
typedef unsigned int ImGuiID;
typedef int ImGuiItemStatusFlags;
namespace qv::ui::item_hooks {
// Set by the headless host while it records a window's items; null otherwise.
inline void (*on_item_add)(ImGuiContext*, const ImRect&, ImGuiID) = nullptr;
inline void (*on_item_info)(ImGuiContext*, ImGuiID, const char*, ImGuiItemStatusFlags) = nullptr;
}  // namespace qv::ui::item_hooks
inline void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id) {
    if (qv::ui::item_hooks::on_item_add) qv::ui::item_hooks::on_item_add(ctx, bb, id);
}
inline void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) {
    if (qv::ui::item_hooks::on_item_info) qv::ui::item_hooks::on_item_info(ctx, id, label, flags);
}
inline void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
inline const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

// Each thread has its own current ImGui context: a window opened by a background thread (the
// update window of a background update check) runs its frames on that thread with its own context,
// never touching the context of a window the main thread is running at the same time.
struct ImGuiContext;
namespace qv::ui {
inline thread_local ImGuiContext* current_imgui_context = nullptr;
}  // namespace qv::ui
#define GImGui qv::ui::current_imgui_context
