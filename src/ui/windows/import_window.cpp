/*
 * Draws the import window and the export reminder, and stores whether the reminder was shown. For
 * the import, the radio buttons change the shared ImportDialogState, a button click writes the
 * outcome into it, and ImportDialogApp::update() closes the window once the outcome is no longer
 * StillOpen. The reminder has no window of its own: it draws inside the editor's frame, and its OK
 * writes the setting and clears the editor's pending flag.
 */
#include "ui/windows/import_window.h"

#include <string>
#include <string_view>

#include <imgui.h>

#include "core/console.h"
#include "store/database.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "ui/window_icon.h"
#include "ui/window_registry.h"

namespace qv {

namespace {

void heading(const char* text) {
    ImGui::PushFont(theme_font(TextStyle::Heading));
    ImGui::TextUnformatted(text);
    ImGui::PopFont();
}

void separator_with_space() {
    ImGui::Separator();
    ui::vertical_space(10);
}

}  // namespace

SharedImportDialogState make_import_dialog_state(std::size_t file_count, std::size_t existing_count) {
    ImportDialogState state;
    state.file_count = file_count;
    state.existing_count = existing_count;
    return std::make_shared<Guarded<ImportDialogState>>(std::move(state));
}

ui::WindowOptions import_window_options() {
    ui::WindowOptions options;
    options.title = "Import Triggers";
    options.inner_size = kImportWindowSize;
    options.min_size = ui::InnerSize{450, 350};
    // The upper limit of 500 leaves room for the 460 that the window takes in merge mode; a limit
    // below that would conflict with the resize in update().
    options.max_size = ui::InnerSize{450, 500};
    options.resizable = true;
    options.topmost = true;
    options.icon = load_window_icon();
    return options;
}

void import_dialog_panel(ImportDialogState& state) {
    ui::vertical_space(10);
    heading("Import Triggers");
    ImGui::Separator();
    ui::vertical_space(10);

    const std::string files = std::to_string(state.file_count);
    const std::string existing = std::to_string(state.existing_count);
    ImGui::TextUnformatted(("Triggers to import: " + files).c_str());
    ImGui::TextUnformatted(("Existing triggers: " + existing).c_str());

    ui::vertical_space(10);
    separator_with_space();
    heading("Import Mode");
    const std::string clear_label = "Clear all existing triggers and import " + files + " new trigger(s)";
    // The button is drawn as selected from the state and returns true only when clicked, so the
    // state is the single record of the choice and two modes can't be selected at once.
    if (ImGui::RadioButton(clear_label.c_str(), state.mode == ImportMode::ClearAndImport))
        state.mode = ImportMode::ClearAndImport;
    ui::vertical_space(5);
    const std::string merge_label = "Import into existing triggers (" + existing + " existing + " + files + " new)";
    if (ImGui::RadioButton(merge_label.c_str(), state.mode == ImportMode::Merge)) state.mode = ImportMode::Merge;
    ui::vertical_space(10);

    // The policy is asked for only when merging. Its value is kept while the section is hidden, so
    // switching modes back and forth does not lose the user's choice.
    if (state.mode == ImportMode::Merge) {
        separator_with_space();
        heading("Handle Duplicates");
        ImGui::TextUnformatted("If a trigger already exists, choose how to handle it:");
        ui::vertical_space(5);
        if (ImGui::RadioButton("Skip (keep existing trigger)", state.duplicate_policy == DuplicatePolicy::Skip))
            state.duplicate_policy = DuplicatePolicy::Skip;
        ui::vertical_space(5);
        if (ImGui::RadioButton("Replace (use imported trigger)", state.duplicate_policy == DuplicatePolicy::Replace))
            state.duplicate_policy = DuplicatePolicy::Replace;
        ui::vertical_space(10);
    }

    separator_with_space();
    const bool import_clicked = primary_button("Import", ImVec2(120, 40));
    ImGui::SameLine(0, 8);
    const bool cancel_clicked = cancel_button(ImVec2(100, 40));
    // The click is only recorded here; closing is left to the caller, which sees the outcome after
    // the panel is drawn. The duplicate policy is copied in both modes, although the window offers
    // it only for a merge.
    if (import_clicked) {
        state.outcome.kind = ImportOutcome::Kind::Confirmed;
        state.outcome.choice = ImportChoice{state.mode, state.duplicate_policy};
    } else if (cancel_clicked) {
        state.outcome.kind = ImportOutcome::Kind::Cancelled;
    }
}

void ImportDialogApp::update(ui::Frame& frame) {
    ImGui::GetStyle() = apply_theme_visuals();
    auto locked = state_->lock();
    if (!locked) {
        // The command that shares the state failed while holding it: nothing can be chosen.
        frame.close();
        return;
    }
    ImportDialogState& state = **locked;
    // This check runs before the panel, so a mode clicked in this frame changes the window's
    // height on the next one. last_mode_ keeps the size from being set again each frame, which
    // would undo the user's own resizing.
    if (state.mode != last_mode_) {
        frame.set_inner_size(state.mode == ImportMode::Merge ? kImportWindowMergeSize : kImportWindowSize);
        last_mode_ = state.mode;
    }
    {
        ui::CentralPanel panel;
        import_dialog_panel(state);
    }
    if (state.outcome.kind != ImportOutcome::Kind::StillOpen) frame.close();
}

std::unique_ptr<ui::WindowApp> create_import_dialog_app(SharedImportDialogState state) {
    setup_fonts();
    return std::make_unique<ImportDialogApp>(std::move(state));
}

void export_reminder_panel(const DatabaseHandle& database, ui::Frame& editor_frame, bool& export_reminder_pending,
                           bool close_requested) {
    ui::centred_text("Export Your Triggers", theme_font(TextStyle::Heading));
    ui::vertical_space(10);
    ui::centred_text("Your database contains sensitive triggers.");
    {
        // The long line wraps within the panel, each wrapped line centred on its own.
        std::string_view text =
            "Sensitive triggers use account-based encryption and sync to your Ruxo account\u2014they're available "
            "on any device where you're signed in and on your web dashboard.";
        // Near the edge 20 units are kept free: an available width of 400 wraps at 380. At 40 or
        // less the full width is used, so the wrap width does not shrink to nothing or below.
        const float available = ImGui::GetContentRegionAvail().x;
        const float wrap = available > 40 ? available - 20 : available;
        ImFont* font = ImGui::GetFont();
        const float size = ImGui::GetFontSize();
        while (!text.empty()) {
            // The font's wrap function returns where the line must end for the given width; its
            // scale is the current size over the font's own size. Each pass draws one line and
            // removes it with the spaces after it, so the next line does not start with a blank
            // and the loop ends when the text is used up.
            const char* end = font->CalcWordWrapPositionA(size / font->FontSize, text.data(), text.data() + text.size(), wrap);
            if (end == text.data()) end = text.data() + 1;  // a word wider than the line still moves on
            std::string_view line = text.substr(0, static_cast<std::size_t>(end - text.data()));
            while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
            ui::centred_text(line);
            text.remove_prefix(static_cast<std::size_t>(end - text.data()));
            while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        }
    }
    ui::vertical_space(10);
    ui::centred_text("We recommend exporting a backup for your records.");
    ui::vertical_space(15);
    ui::centre_next(100);
    const bool clicked = primary_button("OK", ImVec2(100, 40));
    ui::focus_last_item();
    if (clicked || ui::key_pressed(ui::UiKey::Enter)) {
        mark_export_reminder_shown(database);
        // The flag is cleared even when the setting could not be written, so a failing store can't
        // hold the user in the reminder. A close that was asked for earlier is carried out only
        // now, after the reminder was answered.
        export_reminder_pending = false;
        if (close_requested) editor_frame.close();
    }
}

void mark_export_reminder_shown(const DatabaseHandle& database) {
    auto locked = lock_database(database);
    if (!locked) return;
    if (auto stored = set_setting(**locked, "export_reminder_shown", "true"); !stored)
        print_err("Failed to mark export reminder as shown: " + stored.error().full());
}

bool is_export_reminder_shown(const DatabaseHandle& database) {
    auto locked = lock_database(database);
    if (!locked) return false;
    auto value = get_setting(**locked, "export_reminder_shown");
    // The three tests go in this order because each allows the next: the read succeeded, the
    // setting exists, and its text is "true".
    return value.ok() && value->has_value() && **value == "true";
}

}  // namespace qv
