// The WebView2 interfaces as declared here against the runtime's published
// definitions: each method's vtable slot (counting IUnknown's three) and each
// interface identifier. A method out of place would call the wrong function.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "webview2_interfaces.hpp"

namespace zoror::host::webview2 {
namespace {

// A pointer to a virtual member holds 1 + the byte offset of its vtable slot.
template <typename Method>
std::size_t slot_of(Method method) {
    // The decoding below relies on the Itanium C++ ABI, used by GCC and Clang, where a member
    // function pointer is two words: the function or slot word, then an adjustment to this. Under
    // an ABI with another layout, such as MSVC's one-word pointer for simple classes, the build
    // stops here instead of producing meaningless slot numbers.
    static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
    // Word 0 carries the slot. Word 1, the adjustment to this, is copied only because it is part
    // of the pointer, and is not looked at.
    std::uintptr_t words[2];
    // A member function pointer cannot be cast to an integer, so its bytes are copied out. The
    // size asserted above makes the two words match the source exactly, so nothing is read past
    // the end of method and neither word is left unset.
    std::memcpy(words, &method, sizeof words);
    // Removing the 1 leaves the byte offset, and dividing by the pointer size turns it into an
    // index. With 8-byte pointers the first method after IUnknown's three lies at offset 24, so
    // its word is 25 and (25 - 1) / 8 = 3; a word of 41 gives slot 5. The division keeps the
    // result the same for 4-byte pointers, where slot 3 has offset 12 and word 13. This holds for
    // virtual methods only: for any other method the word is a plain code address.
    return (words[0] - 1) / sizeof(void*);
}

// One row of the table: a method, where our header puts it and where it has to be. Keeping both
// numbers beside the name lets a single loop check every interface and still say which method is
// wrong.
struct Slot {
    // Points at a string literal made by SLOT, so it needs no owner and stays valid for the whole
    // run.
    const char* method;
    // Worked out by slot_of from the declaration itself, so it follows any change to the order of
    // virtual methods in the header.
    std::size_t declared;
    // Written by hand from the published interface, zero-based with IUnknown's methods at 0 to 2.
    // It must not be copied from what the header currently yields, or the comparison would prove
    // nothing.
    std::size_t published;
};
// A macro is needed because one spelling of the method serves twice: as text for the failure
// message and as the member whose address is taken. SLOT(ICoreWebView2, Navigate, 5) becomes the
// name "ICoreWebView2::Navigate", a call of slot_of(&ICoreWebView2::Navigate) and the number 5. A
// misspelt or missing method therefore fails to compile. An overloaded name would as well, since
// slot_of could not tell which overload is meant.
#define SLOT(interface, method, index) Slot{#interface "::" #method, slot_of(&interface::method), index}

// The compiler numbers virtual methods in the order they are declared, so the order in the header
// is part of the binary contract with the runtime. Swapping two declarations, or leaving out one
// that looks unneeded, compiles without complaint and moves other methods to the wrong slot. No
// browser or WebView2 object is created here; the test only looks at the layout of our own
// declarations. Slots are all it compares: parameter and return types play no part in the number.
TEST(WebView2Interfaces, EveryMethodSitsInItsPublishedSlot) {
    // Numbering starts again at 3 for each interface that derives directly from IUnknown and runs
    // on where one extends another. ICoreWebView2Controller ends at 25, so
    // ICoreWebView2Controller2 goes on at 26; likewise ICoreWebView2WebMessageReceivedEventArgs2
    // follows its base at 6. The suffix alone does not decide this:
    // ICoreWebView2EnvironmentOptions4 begins at 3, although ICoreWebView2EnvironmentOptions
    // reaches 10. A method newly declared in the header needs its own row here, because the loop
    // sees only what is listed.
    const Slot slots[] = {
        SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
        SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
        SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
        SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
        SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
        SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
        SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
        SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
        SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
        SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable, 6),
        SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7),
        SLOT(ICoreWebView2Controller, get_IsVisible, 3),
        SLOT(ICoreWebView2Controller, put_IsVisible, 4),
        SLOT(ICoreWebView2Controller, get_Bounds, 5),
        SLOT(ICoreWebView2Controller, put_Bounds, 6),
        SLOT(ICoreWebView2Controller, get_ZoomFactor, 7),
        SLOT(ICoreWebView2Controller, put_ZoomFactor, 8),
        SLOT(ICoreWebView2Controller, add_ZoomFactorChanged, 9),
        SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged, 10),
        SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor, 11),
        SLOT(ICoreWebView2Controller, MoveFocus, 12),
        SLOT(ICoreWebView2Controller, add_MoveFocusRequested, 13),
        SLOT(ICoreWebView2Controller, remove_MoveFocusRequested, 14),
        SLOT(ICoreWebView2Controller, add_GotFocus, 15),
        SLOT(ICoreWebView2Controller, remove_GotFocus, 16),
        SLOT(ICoreWebView2Controller, add_LostFocus, 17),
        SLOT(ICoreWebView2Controller, remove_LostFocus, 18),
        SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19),
        SLOT(ICoreWebView2Controller, remove_AcceleratorKeyPressed, 20),
        SLOT(ICoreWebView2Controller, get_ParentWindow, 21),
        SLOT(ICoreWebView2Controller, put_ParentWindow, 22),
        SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
        SLOT(ICoreWebView2Controller, Close, 24),
        SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
        SLOT(ICoreWebView2Controller2, get_DefaultBackgroundColor, 26),
        SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor, 27),
        SLOT(ICoreWebView2Settings, get_IsScriptEnabled, 3),
        SLOT(ICoreWebView2Settings, put_IsScriptEnabled, 4),
        SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled, 5),
        SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled, 6),
        SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled, 7),
        SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8),
        SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled, 9),
        SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled, 10),
        SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled, 11),
        SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled, 12),
        SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled, 13),
        SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14),
        SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed, 15),
        SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16),
        SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled, 17),
        SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled, 18),
        SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled, 19),
        SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
        SLOT(ICoreWebView2, get_Settings, 3),
        SLOT(ICoreWebView2, get_Source, 4),
        SLOT(ICoreWebView2, Navigate, 5),
        SLOT(ICoreWebView2, NavigateToString, 6),
        SLOT(ICoreWebView2, add_NavigationStarting, 7),
        SLOT(ICoreWebView2, remove_NavigationStarting, 8),
        SLOT(ICoreWebView2, add_ContentLoading, 9),
        SLOT(ICoreWebView2, remove_ContentLoading, 10),
        SLOT(ICoreWebView2, add_SourceChanged, 11),
        SLOT(ICoreWebView2, remove_SourceChanged, 12),
        SLOT(ICoreWebView2, add_HistoryChanged, 13),
        SLOT(ICoreWebView2, remove_HistoryChanged, 14),
        SLOT(ICoreWebView2, add_NavigationCompleted, 15),
        SLOT(ICoreWebView2, remove_NavigationCompleted, 16),
        SLOT(ICoreWebView2, add_FrameNavigationStarting, 17),
        SLOT(ICoreWebView2, remove_FrameNavigationStarting, 18),
        SLOT(ICoreWebView2, add_FrameNavigationCompleted, 19),
        SLOT(ICoreWebView2, remove_FrameNavigationCompleted, 20),
        SLOT(ICoreWebView2, add_ScriptDialogOpening, 21),
        SLOT(ICoreWebView2, remove_ScriptDialogOpening, 22),
        SLOT(ICoreWebView2, add_PermissionRequested, 23),
        SLOT(ICoreWebView2, remove_PermissionRequested, 24),
        SLOT(ICoreWebView2, add_ProcessFailed, 25),
        SLOT(ICoreWebView2, remove_ProcessFailed, 26),
        SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
        SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated, 28),
        SLOT(ICoreWebView2, ExecuteScript, 29),
        SLOT(ICoreWebView2, CapturePreview, 30),
        SLOT(ICoreWebView2, Reload, 31),
        SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
        SLOT(ICoreWebView2, PostWebMessageAsString, 33),
        SLOT(ICoreWebView2, add_WebMessageReceived, 34),
        SLOT(ICoreWebView2, remove_WebMessageReceived, 35),
        SLOT(ICoreWebView2, CallDevToolsProtocolMethod, 36),
        SLOT(ICoreWebView2, get_BrowserProcessId, 37),
        SLOT(ICoreWebView2, get_CanGoBack, 38),
        SLOT(ICoreWebView2, get_CanGoForward, 39),
        SLOT(ICoreWebView2, GoBack, 40),
        SLOT(ICoreWebView2, GoForward, 41),
        SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver, 42),
        SLOT(ICoreWebView2, Stop, 43),
        SLOT(ICoreWebView2, add_NewWindowRequested, 44),
        SLOT(ICoreWebView2, remove_NewWindowRequested, 45),
        SLOT(ICoreWebView2, add_DocumentTitleChanged, 46),
        SLOT(ICoreWebView2, remove_DocumentTitleChanged, 47),
        SLOT(ICoreWebView2, get_DocumentTitle, 48),
        SLOT(ICoreWebView2, AddHostObjectToScript, 49),
        SLOT(ICoreWebView2, RemoveHostObjectFromScript, 50),
        SLOT(ICoreWebView2, OpenDevToolsWindow, 51),
        SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged, 52),
        SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged, 53),
        SLOT(ICoreWebView2, get_ContainsFullScreenElement, 54),
        SLOT(ICoreWebView2, add_WebResourceRequested, 55),
        SLOT(ICoreWebView2, remove_WebResourceRequested, 56),
        SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
        SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter, 58),
        SLOT(ICoreWebView2, add_WindowCloseRequested, 59),
        SLOT(ICoreWebView2, remove_WindowCloseRequested, 60),
        SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
        SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
        SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
        SLOT(ICoreWebView2WebMessageReceivedEventArgs2, get_AdditionalObjects, 6),
        SLOT(ICoreWebView2ObjectCollectionView, get_Count, 3),
        SLOT(ICoreWebView2ObjectCollectionView, GetValueAtIndex, 4),
        SLOT(ICoreWebView2File, get_Path, 3),
        SLOT(ICoreWebView2HttpRequestHeaders, GetHeader, 3),
        SLOT(ICoreWebView2HttpRequestHeaders, GetHeaders, 4),
        SLOT(ICoreWebView2HttpRequestHeaders, Contains, 5),
        SLOT(ICoreWebView2HttpRequestHeaders, SetHeader, 6),
        SLOT(ICoreWebView2HttpRequestHeaders, RemoveHeader, 7),
        SLOT(ICoreWebView2HttpRequestHeaders, GetIterator, 8),
        SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
        SLOT(ICoreWebView2WebResourceRequest, put_Uri, 4),
        SLOT(ICoreWebView2WebResourceRequest, get_Method, 5),
        SLOT(ICoreWebView2WebResourceRequest, put_Method, 6),
        SLOT(ICoreWebView2WebResourceRequest, get_Content, 7),
        SLOT(ICoreWebView2WebResourceRequest, put_Content, 8),
        SLOT(ICoreWebView2WebResourceRequest, get_Headers, 9),
        SLOT(ICoreWebView2WebResourceResponse, get_Content, 3),
        SLOT(ICoreWebView2WebResourceResponse, put_Content, 4),
        SLOT(ICoreWebView2WebResourceResponse, get_Headers, 5),
        SLOT(ICoreWebView2WebResourceResponse, get_StatusCode, 6),
        SLOT(ICoreWebView2WebResourceResponse, put_StatusCode, 7),
        SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase, 8),
        SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase, 9),
        SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
        SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response, 4),
        SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
        SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
        SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7),
        SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
        SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4),
        SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected, 5),
        SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders, 6),
        SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel, 7),
        SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
        SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId, 9),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow, 4),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow, 5),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled, 7),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral, 9),
        SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures, 10),
        SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
        SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
        SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
        SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
        SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
        SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
        SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
        SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),
        SLOT(ICoreWebView2CustomSchemeRegistration, get_SchemeName, 3),
        SLOT(ICoreWebView2CustomSchemeRegistration, get_TreatAsSecure, 4),
        SLOT(ICoreWebView2CustomSchemeRegistration, put_TreatAsSecure, 5),
        SLOT(ICoreWebView2CustomSchemeRegistration, GetAllowedOrigins, 6),
        SLOT(ICoreWebView2CustomSchemeRegistration, SetAllowedOrigins, 7),
        SLOT(ICoreWebView2CustomSchemeRegistration, get_HasAuthorityComponent, 8),
        SLOT(ICoreWebView2CustomSchemeRegistration, put_HasAuthorityComponent, 9),
        SLOT(ICoreWebView2EnvironmentOptions4, GetCustomSchemeRegistrations, 3),
        SLOT(ICoreWebView2EnvironmentOptions4, SetCustomSchemeRegistrations, 4),
    };
    // EXPECT_EQ carries on after a mismatch, so one run shows the whole pattern. If a declaration
    // were missing just before Reload, Reload would report 30 against 31 and each later
    // ICoreWebView2 row would also be one short; the first failing row of an interface is then the
    // place to look. Two swapped neighbours give just two failures, each showing the other's
    // number.
    for (const auto& slot : slots) EXPECT_EQ(slot.declared, slot.published) << slot.method;
}

// Formats an identifier the way the published ones are written: lower-case hex in groups of
// 8-4-4-4-12 digits, without braces. Comparing text rather than raw fields lets a failure show
// both identifiers in a form that can be searched for.
std::string text_of(const GUID& id) {
    // The text takes 32 digits, 4 hyphens and the closing NUL, 37 bytes in all, so it fits without
    // being cut.
    char text[40];
    // The first three fields are printed as numbers and Data4 byte by byte in storage order, its
    // first two bytes forming the fourth group and the other six the last. The zero padding
    // matters: a Data2 of 0x0319 has to come out as "0319", not "319", or the text would be too
    // short and never match. The cast gives Data1 the type that %08lx expects, however GUID
    // declares it.
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    // Copies the characters into a string, since the local buffer ends with this call.
    return text;
}

// COM finds an interface by its identifier alone: QueryInterface compares the 16 bytes, and the
// C++ name means nothing to it. One wrong digit still compiles, but the object asked then answers
// that it has no such interface. The slot test cannot notice that, as the identifiers are
// constants apart from the vtable layout.
TEST(WebView2Interfaces, IdentifiersAreThePublishedOnes) {
    // Each constant is paired with its published text, and the comment at the end of the row gives
    // the full interface name that the shorter constant stands for. The texts must stay in lower
    // case, because text_of writes lower case and the comparison is exact.
    const std::pair<GUID, const char*> ids[] = {
        {kIID_Environment, "b96d755e-0319-4e92-a296-23436f46a1fc"},  // ICoreWebView2Environment
        {kIID_Controller2, "c979903e-d4ca-4228-92eb-47ee3fa96eab"},  // ICoreWebView2Controller2
        {kIID_EnvironmentCompletedHandler, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},  // ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
        {kIID_ControllerCompletedHandler, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},  // ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
        {kIID_WebMessageReceivedEventHandler, "57213f19-00e6-49fa-8e07-898ea01ecbd2"},  // ICoreWebView2WebMessageReceivedEventHandler
        {kIID_WebMessageReceivedEventArgs2, "06fc7ab7-c90c-4297-9389-33ca01cf6d5e"},  // ICoreWebView2WebMessageReceivedEventArgs2
        {kIID_WebResourceRequestedEventHandler, "ab00b74c-15f1-4646-80e8-e76341d25d71"},  // ICoreWebView2WebResourceRequestedEventHandler
        {kIID_NavigationStartingEventHandler, "9adbe429-f36d-432b-9ddc-f8881fbd76e3"},  // ICoreWebView2NavigationStartingEventHandler
        {kIID_NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651"},  // ICoreWebView2NewWindowRequestedEventHandler
        {kIID_File, "f2c19559-6bc1-4583-a757-90021be9afec"},  // ICoreWebView2File
        {kIID_EnvironmentOptions, "2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"},  // ICoreWebView2EnvironmentOptions
        {kIID_EnvironmentOptions4, "ac52d13f-0d38-475a-9dca-876580d6793e"},  // ICoreWebView2EnvironmentOptions4
        {kIID_CustomSchemeRegistration, "d60ac92c-37a6-4b26-a39e-95cfe59047bb"},  // ICoreWebView2CustomSchemeRegistration
    };
    // The left side is a std::string, so this compares characters and not pointers. A failure
    // prints both texts; looking up the published one in the table leads to the interface.
    for (const auto& [id, published] : ids) EXPECT_EQ(text_of(id), published);
}

}  // namespace
}  // namespace zoror::host::webview2
