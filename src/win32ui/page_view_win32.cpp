/*
 * Hosts the system web browser control in a plain child window through OLE in-place activation.
 * BrowserPageView makes only the child window when it is constructed. open() starts OLE and builds
 * a Site, whose create() makes the control, gives it the site, activates it over the child's
 * client area and fetches IWebBrowser2 for navigate(). The Site answers the container interfaces
 * the control asks for and holds the object and browser pointers. On teardown the Site goes first,
 * closing and releasing the control, and OLE is uninitialized after it.
 */
#include "win32ui/page_view_win32.h"

#include "win32ui/window_class.h"

#include <exdisp.h>
#include <ole2.h>
#include <oleauto.h>

namespace netclock {

// The control's container: the client site, the in-place site and the frame
// that an embedded control asks its host for. It answers only what the
// control needs to show itself in the child window.
class BrowserPageView::Site final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
public:
    // Keeps the child window, which GetWindow and GetWindowContext report to the control and whose
    // client area create() activates over.
    explicit Site(HWND window) : m_window(window) {}
    // Either pointer may be null if create() stopped partway. The object is closed without saving
    // and its site is cleared before the last release, so the control keeps no pointer back to
    // this site.
    ~Site()
    {
        if (m_browser)
            m_browser->Release();
        if (m_object) {
            m_object->Close(OLECLOSE_NOSAVE);
            m_object->SetClientSite(nullptr);
            m_object->Release();
        }
    }

    // Returns false if the control cannot be made or has no IWebBrowser2. In the second case
    // m_object stays set for the destructor, and m_browser stays null, so navigate() does nothing.
    bool create()
    {
        if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                    reinterpret_cast<void**>(&m_object))))
            return false;
        // The site must be set before activation, because in-place activation asks it for
        // IOleInPlaceSite and the window context.
        m_object->SetClientSite(static_cast<IOleClientSite*>(this));
        OleSetContainedObject(m_object, TRUE);
        RECT area{};
        GetClientRect(m_window, &area);
        // The control fills the child window's whole client rectangle. The result of DoVerb is not
        // checked, so the query below runs either way.
        m_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(this), 0, m_window, &area);
        if (FAILED(m_object->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_browser))))
            return false;
        // Script errors and the like stay out of sight: nothing here reads them.
        m_browser->put_Silent(VARIANT_TRUE);
        return true;
    }

    // Copies the address into a BSTR of exactly its length, passes empty VARIANTs for the flags,
    // target frame, post data and headers, and frees the BSTR once Navigate returns. The result of
    // Navigate is not checked.
    void navigate(const std::wstring& address)
    {
        if (!m_browser)
            return;
        BSTR url = SysAllocStringLen(address.data(), static_cast<UINT>(address.size()));
        VARIANT none;
        VariantInit(&none);
        m_browser->Navigate(url, &none, &none, &none, &none);
        SysFreeString(url);
    }

    // IUnknown: the site lives as long as the page view, whatever the count.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // IOleWindow is a base of both the in-place site and the frame, so each interface is cast
        // to one base to pick a single path. IUnknown goes to the client site.
        if (iid == IID_IUnknown || iid == IID_IOleClientSite)
            *object = static_cast<IOleClientSite*>(this);
        else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
            *object = static_cast<IOleInPlaceSite*>(this);
        else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
            *object = static_cast<IOleInPlaceFrame*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // The counts are fixed numbers, and Release never deletes: the page view's unique_ptr owns the
    // site's memory.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    // No container object is offered, so the control gets null together with E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override
    {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        *window = m_window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // The frame is this same object and there is no separate document window. Position and clip
    // are both the child's client rectangle, and the frame info names the top-level window with no
    // accelerators.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        *frame = static_cast<IOleInPlaceFrame*>(this);
        *document = nullptr;
        GetClientRect(m_window, position);
        *clip = *position;
        info->fMDIApp = FALSE;
        info->hwndFrame = GetAncestor(m_window, GA_ROOT);
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

    // IOleInPlaceUIWindow
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }

    // IOleInPlaceFrame
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE tells the control that the frame took no keystroke as an accelerator.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

private:
    HWND m_window;
    IOleObject* m_object = nullptr;
    IWebBrowser2* m_browser = nullptr;
};

BrowserPageView::BrowserPageView(HWND parent, int id, int left, int top, int width, int height)
{
    // The class uses DefWindowProcW, so the view's window handles no message itself and only holds
    // the control.
    registerWindowClass(kClassName, DefWindowProcW, COLOR_WINDOW);
    m_window = CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, left, top,
                               width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                               nullptr);
}

BrowserPageView::~BrowserPageView()
{
    // The control goes before OLE does on this thread.
    m_site.reset();
    // S_FALSE, returned when OLE was already started on this thread, also counts as success and
    // needs this matching call too.
    if (m_oleStarted)
        OleUninitialize();
}

void BrowserPageView::open(const std::wstring& address)
{
    // The site marks that open() has run, even if create() failed, so a failed control is not
    // tried again.
    if (m_site)
        return;
    // OLE starts with the first page, on the thread of the window: a
    // program that never shows a page (background mode) never loads it,
    // and the window shows before it does.
    m_oleStarted = SUCCEEDED(OleInitialize(nullptr));
    m_site = std::make_unique<Site>(m_window);
    if (m_site->create())
        m_site->navigate(address);
}

void BrowserPageView::setAddress(const std::wstring& address)
{
    // Before open() there is no site, so an address given earlier is dropped, not queued.
    if (m_site)
        m_site->navigate(address);
}

}  // namespace netclock
