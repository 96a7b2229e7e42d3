// Test helper: a small window that offers one file for dragging, as a file
// manager would (text/uri-list). usage: drag_source <file>
#include <gtk/gtk.h>

#include <string>

namespace {

// Kept global because the signal is connected with null user data, so the handler has no other way
// to reach the URI.
std::string file_uri;

void give_file(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* uris[] = {file_uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // Checked after gtk_init, which takes GTK's own options out of argc and argv.
    if (argc != 2) return 2;
    // GLib converts absolute paths only, so a relative argument gives null and exit code 2.
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    if (!uri) return 2;
    file_uri = uri;
    g_free(uri);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "zoror-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 90);
    gtk_window_move(GTK_WINDOW(window), 20, 20);
    GtkWidget* label = gtk_button_new_with_label("PDF");
    gtk_container_add(GTK_CONTAINER(window), label);
    gtk_drag_source_set(label, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    // Has to follow gtk_drag_source_set, which registered the button with no targets of its own.
    gtk_drag_source_add_uri_targets(label);
    g_signal_connect(label, "drag-data-get", G_CALLBACK(give_file), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
