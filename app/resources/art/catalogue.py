"""Every picture of the program: resource path, frame size, frame count and how it is drawn.

Sizes and strips follow the windows that show them; where no window fixes a size, the size fits
the widget that holds the picture."""

from draw import *  # noqa: F401,F403
from style import PALETTE, RADIUS

PICTURES = []   # (resource path, width, height, frames, svg text)


def _add(path, w, h, frames, doc):
    PICTURES.append((path, w, h, frames, doc))


def single(path, w, h, fn):
    _add(path, w, h, 1, lambda: svg(w, h, fn(w, h)))


def strip_pic(path, fw, fh, n, frame_fn):
    _add(path, fw * n, fh, n, lambda: svg(fw * n, fh, strip(fw, fh, n, frame_fn)))


def indexed_pic(path, fw, fh, n, fn):
    _add(path, fw * n, fh, n, lambda: svg(fw * n, fh, indexed_strip(fw, fh, n, fn)))


def sliced(path, W, H, body_fn, x, y, w, h):
    _add(path, w, h, 1, lambda: crop(W, H, body_fn(W, H), x, y, w, h))


def three_slice(prefix_paths, h, cap_l, mid, cap_r, body_fn, W=40):
    """Left cap, a middle slice and right cap cut from one drawing of width W."""
    left, middle, right = prefix_paths
    if left:
        sliced(left, W, h, body_fn, 0, 0, cap_l, h)
    if middle:
        sliced(middle, W, h, body_fn, (W - mid) // 2, 0, mid, h)
    if right:
        sliced(right, W, h, body_fn, W - cap_r, 0, cap_r, h)


def nine_slice(paths, c, edge, body_fn, W=40, H=40):
    """Corners c x c and edges `edge` long cut from one drawing: paths in the order
    lt, t, rt, l, r, lb, b, rb (None skips one)."""
    lt, t, rt, l, r, lb, b, rb = paths
    m = (W - edge) // 2
    cuts = [(lt, 0, 0, c, c), (t, m, 0, edge, c), (rt, W - c, 0, c, c), (l, 0, m, c, edge),
            (r, W - c, m, c, edge), (lb, 0, H - c, c, c), (b, m, H - c, edge, c), (rb, W - c, H - c, c, c)]
    for p, x, y, w, h in cuts:
        if p:
            sliced(p, W, H, body_fn, x, y, w, h)


def fill(path, w, h, colour="pane", **lines):
    single(path, w, h, lambda W, H: bar(W, H, colour, **({"bottom": None} | lines)))


I = ":/images/"

# ---- application style sheet -----------------------------------------------------------------
# List items: a blue corner mark for the selection, a paler one under the mouse (top right).
single(I + "sys_mouse_select.png", 16, 16, lambda w, h: '<path d="M0 0 H16 V16 Z" fill="%s"/>' % PALETTE["accent"]
       + glyph("check", 7.5, 0.5, 8.5, "white", 1.5))
single(I + "sys_mouse_on.png", 16, 16, lambda w, h: '<path d="M4 0 H16 V12 Z" fill="%s"/>' % PALETTE["tint_lo"])

# ---- framed dialogs (title band 30 px in the background picture, picture borders) -------------
single(I + "sys_from_bg.png", 1000, 800, lambda w, h: rect(0, 0, w, h, "pane") + rect(0, 0, w, 30, "accent"))
strip_pic(I + "dialog_button_min.png", 32, 25, 2, light_icon("close", 14))
single(I + "logo_text.png", 102, 17, lambda w, h: wordmark(w, h, "white", 13))
single(I + "login_middle_left.png", 6, 8, lambda w, h: rect(0, 0, w, h, "pane") + vline(0, 0, h, "frame"))
single(I + "login_middle_right.png", 6, 8, lambda w, h: rect(0, 0, w, h, "pane") + vline(w - 1, 0, h, "frame"))
_dlg_bottom = lambda W, H: rect(0, 0, W, H, "pane") + box(0, -20, W, H + 20, None, "frame")  # noqa: E731
three_slice((I + "login_bottom_left.png", I + "login_bottom_center.png", I + "login_bottom_right.png"),
            15, 6, 8, 6, _dlg_bottom)
for nm, t in (("Group_AddMember", "person_add"), ("sys_SetUserProperty_title", "settings"),
              ("sys_SharingUsers_LogonUser_title", "printer"), ("sys_Sharing_RC", "share")):
    single(I + nm + ".png", 16, 16, lambda w, h, t=t: plain_icon(t, w, h, "white"))

# ---- crop frame of the change-avatar dialog ----------------------------------------------------
single(I + "information_move_dian.png", 4, 4, lambda w, h: rect(0, 0, w, h, "white", 0, 0.12)
       + rect(0, 0, 1, 1, "white", 0, 0.6))
single(I + "change_head_right_bottom_dian.png", 6, 6, lambda w, h: rect(0, 0, w, h, "accent_lo")
       + rect(1, 1, 4, 4, "white"))
single(I + "head_big_bg.png", 66, 66, lambda w, h: box(0, 0, w, h, "white", "frame"))
single(I + "head_small_bg.png", 36, 36, lambda w, h: box(0, 0, w, h, "white", "frame"))
single(I + "sys_head_iamge_aa.png", 88, 92, lambda w, h: box(0, 0, w, h, "wash", "accent", RADIUS)
       + glyph_c("plus", w / 2, 38, 34, "accent") + label(0, 66, w, 18, "选择图片", 12, "accent_lo"))
single(I + "sys_head_iamge_bb.png", 28, 55, lambda w, h: '<path d="M22 4 C8 10 6 30 14 50" fill="none" stroke="%s"'
       ' stroke-width="2" stroke-dasharray="3 3" stroke-linecap="round"/>' % PALETTE["accent"]
       + '<path d="M9 44 L14 51 L19 45" fill="none" stroke="%s" stroke-width="2" stroke-linecap="round"/>'
       % PALETTE["accent"])

# ---- toolkit -----------------------------------------------------------------------------------
single(I + "circle_bg.png", 21, 21, lambda w, h: circle(10.5, 10.5, 10.5, "coral"))
indexed_pic(I + "sys_circle.png", 22, 22, 5, spinner_frames(5))
single(I + "loading_bg.png", 2, 2, lambda w, h: rect(0, 0, w, h, "white", 0, 0.72))
single(I + "sys_memu_a.png", 18, 18, lambda w, h: plain_icon("shield", w, h, "accent"))
single(I + "sys_lan_group.png", 23, 23, lambda w, h: plain_icon("person", w, h, "accent", 0.8))
for nm, fill_c, line_c in (("button_A_out", "pane", None), ("button_A_on", "tint", None),
                           ("button_A_select", "white", "accent")):
    single(I + nm + ".png", 125, 25, lambda w, h, f=fill_c, l=line_c: rect(0, 0, w, h, f)
           + (rect(0, 0, 3, h, l) if l else '') + vline(w - 1, 0, h, "line"))
single(I + "sys_userinformation_left_bg.png", 125, 8, lambda w, h: bar(w, h, "pane", bottom=None, right="line"))
single(I + "botton_right_but.png", 22, 16, lambda w, h: plain_icon("forward", w, h, "accent", 0.9))
single(I + "commons/btn_notice.png", 22, 14, lambda w, h: plain_icon("notice", w, h, "amber", 1.0))
strip_pic(I + "commons/btn_save.png", 64, 26, 3, text_btn("保存", "primary"))
strip_pic(I + "commons/btn_cancel.png", 64, 26, 3, text_btn("取消", "secondary"))
strip_pic(I + "commons/btn_radiobutton.png", 16, 16, 2, radio_frames())
single(I + "commons/btn_edit.png", 16, 16, lambda w, h: plain_icon("edit", w, h, "accent"))
single(I + "commons/role_company_owner.png", 16, 16, lambda w, h: plain_icon("crown", w, h, "amber", 0.95))
single(I + "commons/role_operate_master.png", 16, 16, lambda w, h: plain_icon("shield", w, h, "accent", 0.95))

# Toast: left cap with a tick (or plain), repeated middle, right cap; the label's dark text sits on a pale blue.
_toast = lambda W, H: box(0, 0, W, H, "wash", "accent")  # noqa: E731
single(I + "sys_message_left.png", 35, 21, lambda w, h: box(0, 0, w + 10, h, "wash", "accent")
       + glyph_c("check_circle", 18, h / 2, 15, "green"))
# Without the tick: an information toast draws the style's information icon over it.
single(I + "sys_message_left_plain.png", 35, 21, lambda w, h: box(0, 0, w + 10, h, "wash", "accent"))
sliced(I + "sys_message_middle.png", 40, 21, _toast, 16, 0, 7, 21)
sliced(I + "sys_message_right.png", 40, 21, _toast, 32, 0, 8, 21)

# Progress bars: track and fill, caps 12 x 11 and 1-pixel middles, for the program and the updater.
_track = lambda W, H: box(0, 0, W, H, "line", None, 5.5)  # noqa: E731
_fill = lambda W, H: box(0, 0, W, H, "accent", None, 5.5)  # noqa: E731
for d in ("", "jindu/"):
    three_slice((I + d + "sys_jindu_bg_left.png", I + d + "sys_jindu_bg_mid.png", I + d + "sys_jindu_bg_right.png"),
                11, 12, 1, 12, _track)
    three_slice((I + d + "sys_jindu_fbg_left.png", I + d + "sys_jindu_fbg_mid.png",
                 I + d + "sys_jindu_fbg_right.png"), 11, 12, 1, 12, _fill)
single(I + "jindu/sys_jindu_bg.png", 100, 11, _track)

# Table heads, column handles, rows and row buttons.
single(I + "sys_table_head_bg_a.png", 8, 23, lambda w, h: bar(w, h, "wash", bottom="frame"))
single(I + "sys_table_head_bg_b.png", 8, 25, lambda w, h: bar(w, h, "pane", bottom="line"))
single(I + "sys_vertical.png", 3, 23, lambda w, h: rect(0, 0, w, h, "wash") + vline(1, 5, 13, "frame"))
single(I + "sys_vertical_a.png", 3, 25, lambda w, h: rect(0, 0, w, h, "pane") + vline(1, 6, 13, "line"))
fill(I + "main_bg_a.png", 16, 16, "pane")
fill(I + "main_bg_d.png", 16, 16, "wash")
_tbtn = lambda W, H: box(0, 0, W, H, "white", "frame")  # noqa: E731
three_slice((I + "chitchat/button/sys_button_left.png", I + "chitchat/button/sys_button_middle.png",
             I + "chitchat/button/sys_button_right.png"), 25, 6, 6, 6, _tbtn)
for nm, g, c in (("open", "folder_open", "accent"), ("delete", "trash", "coral"), ("down", "download", "accent"),
                 ("up", "upload", "teal"), ("play", "play", "green"), ("suspend", "pause", "amber"),
                 ("cancel", "cancel", "coral"), ("share", "share", "accent"), ("cshare", "adjust", "accent"),
                 ("ushare", "share_off", "coral")):
    single(I + "sys_table_item_button_img_%s.png" % nm, 16, 16, lambda w, h, g=g, c=c: plain_icon(g, w, h, c, 1.0))
single(I + "sys_table_item_button_img_show_down.png", 32, 32, lambda w, h: tile_icon("download", "accent", w, h))
single(I + "sys_table_item_button_img_show_up.png", 32, 32, lambda w, h: tile_icon("upload", "teal", w, h))
single(I + "auto_sync/btn_add_sync.png", 16, 16, lambda w, h: plain_icon("sync", w, h, "green", 1.0))
single(I + "auto_sync/btn_delete_sync.png", 16, 16, lambda w, h: plain_icon("sync_off", w, h, "coral", 1.0))

# Tabs of the record lists (90 x 30; the caption is a label over the picture). A selected tab is white
# with a blue rule and opens into the list below; a resting tab is a pale raised card. The leftmost
# tab (the "_0" pictures) starts flush with the strip's left end, with a square outer corner; a resting
# tab after another resting one ("_b") keeps a gap on its left, one after the selected tab ("_a") does not.
def _tab(selected, leftmost=False, gap=0):
    def f(w, h):
        top = 2 if selected else 5
        x0 = gap
        body = box(x0, top, w - x0, h - top + RADIUS, "white" if selected else "tint", "line" if selected else "frame")
        if leftmost:   # square the outer top corner
            body += rect(0, top, RADIUS + 1, RADIUS + 1, "white" if selected else "tint") + vline(0, top, RADIUS + 1,
                                                                                                   "line" if selected else "frame")
            body += hline(0, top, RADIUS + 1, "line" if selected else "frame")
        if selected:
            body += rect(1, h - 1, w - 2, 1, "white") + rect(0, top, w, 2, "accent", 0 if leftmost else 1)
        else:
            body += hline(0, h - 1, w, "line")
        return body
    return f


single(I + "transmittal_bar.png", 90, 30, _tab(True))
single(I + "transmittal_bar_0.png", 90, 30, _tab(True, leftmost=True))
single(I + "transmittal_bar_a.png", 90, 30, _tab(False))
single(I + "transmittal_bar_a_0.png", 90, 30, _tab(False, leftmost=True))
single(I + "transmittal_bar_b.png", 90, 30, _tab(False, gap=2))
single(I + "transmittal_barbg_middle.png", 8, 30, lambda w, h: bar(w, h, "wash", bottom="line"))
single(I + "transmittal_barbg_right.png", 6, 30, lambda w, h: bar(w, h, "wash", bottom="line"))
fill(I + "main_middle_middle.png", 8, 30, "wash")

# File path bar of the browser (28 px high pieces; caps and middles 6 wide, drop-downs 19).
W_ = ":/wenbenkuang/"
single(W_ + "W_left.png", 25, 28, lambda w, h: box(0, 0, w + 8, h, "white", "frame"))
single(W_ + "W_middle.png", 6, 28, lambda w, h: rect(0, 0, w, h, "white") + hline(0, 0, w, "frame") + hline(0, h - 1, w, "frame"))
single(W_ + "W_Right.png", 6, 28, lambda w, h: box(-8, 0, w + 8, h, "white", "frame"))
for s, fc, lc in (("A", "wash", "tint_lo"), ("B", "tint", "accent")):
    single(W_ + "C_B_left_%s.png" % s, 6, 28, lambda w, h, fc=fc, lc=lc: rect(0, 2, w, h - 4, fc, 0) + vline(0, 4, h - 8, lc)
           + hline(0, 0, w, "frame") + hline(0, h - 1, w, "frame") + rect(0, 1, w, 1, "white") + rect(0, h - 2, w, 1, "white"))
    single(W_ + "C_W_middle_%s.png" % s, 6, 28, lambda w, h, fc=fc: rect(0, 0, w, h, "white") + rect(0, 2, w, h - 4, fc)
           + hline(0, 0, w, "frame") + hline(0, h - 1, w, "frame"))
for s, fc, gc in (("A", "white", "muted"), ("B", "tint", "accent_lo"), ("C", "tint_lo", "accent_deep")):
    single(W_ + "C_W_Right_%s.png" % s, 19, 28, lambda w, h, fc=fc, gc=gc: rect(0, 0, w, h, "white") + rect(1, 2, w - 2, h - 4, fc, 2)
           + vline(0, 6, h - 12, "line") + hline(0, 0, w, "frame") + hline(0, h - 1, w, "frame")
           + glyph_c("forward" if fc == "white" else "down", w / 2, h / 2, 12, gc))

# Main window: title band 93 high, footer 30, navigation bar 25.
single(I + "main_top_left.png", 6, 93, lambda w, h: bar(w, h, "white", bottom="line") + rect(0, 0, w, 3, "accent"))
single(I + "main_top_middle.png", 8, 93, lambda w, h: bar(w, h, "white", bottom="line") + rect(0, 0, w, 3, "accent"))
single(I + "main_top_right.png", 110, 93, lambda w, h: bar(w, h, "white", bottom="line") + rect(0, 0, w, 3, "accent"))
single(I + "main_foot_left.png", 8, 30, lambda w, h: bar(w, h, "pane", top="line", bottom=None))
single(I + "main_foot_middle.png", 6, 30, lambda w, h: bar(w, h, "pane", top="line", bottom=None))
single(I + "main_foot_right.png", 8, 30, lambda w, h: bar(w, h, "pane", top="line", bottom=None))
single(I + "middle_centre_bg.png", 4, 25, lambda w, h: bar(w, h, "pane", bottom="line"))
for nm, g in (("set", "settings"), ("min", "minimize"), ("max", "maximize")):
    strip_pic(I + "sys_btn_%s.png" % nm, 20, 18, 3, chip_icon(g, 14))
strip_pic(I + "sys_btn_close.png", 20, 18, 3, close_icon(12))
for nm, g in (("sys_btn_friends", "friends"), ("sys_btn_mainhome", "folder_share"), ("sys_btn_trans", "transfer"),
              ("sys_btn_printshare", "printer"), ("printer/sys_btn_print_queue", "print_queue"),
              ("sys_btn_help", "help"), ("sys_btn_showsimple", "simple"), ("sys_btn_showall", "full")):
    strip_pic(I + nm + ".png", 36, 36, 3, chip_icon(g, 24))
for nm, g, n in (("sys_view_icon", "view_icon", 2), ("sys_view_details", "view_details", 2),
                 ("sys_view_list", "view_list", 2), ("sys_btn_home", "home", 2), ("sys_btn_back_a", "back", 3),
                 ("sys_btn_refresh", "refresh", 2), ("sys_btn_search", "search", 2)):
    strip_pic(I + nm + ".png", 22, 22, n, chip_icon(g, 16))
single(I + "sys_about.png", 16, 16, lambda w, h: plain_icon("help", w, h, "accent"))
single(I + "open.png", 16, 16, lambda w, h: plain_icon("folder_open", w, h, "accent"))

# ---- program icon --------------------------------------------------------------------------------
single(I + "duvrek.png", 32, 32, lambda w, h: app_mark(w))
single(I + "headnull.png", 32, 32, lambda w, h: '')
_add(I + "duvrek.ico", 48, 48, 1, lambda: svg(48, 48, app_mark(48)))   # written as a multi-size icon

# ---- users ---------------------------------------------------------------------------------------
single(I + "sys_online.png", 60, 60, lambda w, h: avatar(w, h, True))
single(I + "sys_unline.png", 60, 60, lambda w, h: avatar(w, h, False))
single(I + "sys_avtarDefault.png", 60, 60, lambda w, h: avatar(w, h, True))
single(I + "printer/group_in_printer.png", 60, 60, lambda w, h: tile_icon("printer", "teal", w, h, 0.6))
single(I + "user_hade.png", 68, 68, lambda w, h: box(0, 0, w, h, None, "frame") + box(1, 1, w - 2, h - 2, None, "white", 3))
single(I + "information_head_bg.png", 145, 120, lambda w, h: box(0, 0, w, h, "wash", "line"))
single(I + "logonuser_shared.png", 16, 16, lambda w, h: badge_overlay("share", w, h, "green"))
single(I + "logonshare_readonly.png", 16, 16, lambda w, h: badge_overlay("eye", w, h, "amber"))

# ---- file browser ---------------------------------------------------------------------------------
single(I + "sys_drive.png", 48, 48, lambda w, h: tile_icon("drive", "slate", w, h))
single(I + "sys_desktop.png", 48, 48, lambda w, h: tile_icon("monitor", "teal", w, h))
single(I + "sys_home.png", 48, 48, lambda w, h: tile_icon("home", "teal", w, h))
single(I + "sys_warehouse.png", 48, 48, lambda w, h: tile_icon("warehouse", "amber", w, h))
single(I + "sys_shared.png", 60, 60, lambda w, h: tile_icon("folder_share", "accent", w, h))
# A white page on the slate tile with a bold question mark: the glyph alone is too thin at 32 px.
single(I + "unknow_file_icon.png", 32, 32, lambda w, h: rect(0, 0, w, h, "slate", RADIUS)
       + '<path d="M8.5 4.5 H18.5 L24 10 V27.5 H8.5 Z" fill="white"/><path d="M18.5 4.5 V10 H24 Z" fill="%s"/>'
       % PALETTE["line"]
       + '<path d="M13.6 14.6 C13.6 12.6 14.8 11.6 16.3 11.6 C17.9 11.6 19 12.6 19 14.2 C19 16.2 16.3 16.4 16.3 19"'
         ' fill="none" stroke="%s" stroke-width="2.3" stroke-linecap="round" stroke-linejoin="round"/>'
       % PALETTE["slate"] + circle(16.3, 22.8, 1.45, "slate"))
single(I + "sys_please_double_click.png", 245, 69, lambda w, h: box(0, 0, w, h, "white", "accent")
       + glyph("help", 12, 12, 20, "accent") + text(40, 27, "双击图标即可打开文件夹和文件", 12, "text", "start")
       + text(40, 45, "右键可共享和下载", 12, "muted", "start"))
strip_pic(I + "sys_but_iknow.png", 48, 18, 3, text_btn("知道了", "primary", size=11))
single(I + "VL_ShowPrompt_Warehouse_page.png", 450, 145, lambda w, h: box(0, 0, w, h, "white", "frame")
       + group(tile_icon("warehouse", "amber", 64, 64), 30, 40)
       + text(110, 44, "开启自动备份", 16, "text", "start", "bold")
       + paragraph(110, 68, ["把本地文件夹自动备份到文件仓库"], 12, "muted"))
strip_pic(I + "sys_btn_autobackup.png", 140, 34, 3, text_btn("开启自动备份", "primary", "backup"))

# ---- store-house introduction and backups ----------------------------------------------------------
# The down arrow of the store-house creation combo boxes (an 18-pixel grey drop-down).
single(I + "storeHouse/store_create_inner_combo_arrow.png", 9, 6,
       lambda w, h: '<path d="M0.8 1 H8.2 L4.5 5.2 Z" fill="%s"/>' % PALETTE["text"])

def _intro(title, lines, tiles, links):
    def f(w, h):
        # The page's "I know" button (176 x 40) sits at (337, 400): the card reaches below it.
        body = rect(0, 0, w, h, "window") + box(20, 12, w - 40, h - 20, "white", "line")
        body += heading(70, 100, title, size=24) + paragraph(70, 142, lines, 15, "muted")
        return body + story(tiles, links, (440, 50, 360, 320))
    return f


single(I + "warehouse_about.png", 850, 460, _intro("文件仓库", ["团队共享的云端存储空间。", "登记本地文件夹，自动同步和备份，",
                                                            "换一台电脑也能找回全部资料。"],
                                                  [("folder", "accent", 530, 150, 72, "本地文件夹"),
                                                   ("warehouse", "amber", 710, 150, 72, "文件仓库"),
                                                   ("sync", "green", 620, 290, 56, "自动同步")], [(0, 2), (1, 2)]))
strip_pic(I + "iknow_start_but.png", 176, 40, 3, text_btn("我知道了，开始使用", "primary", size=14))
single(I + "printer/helpabout.png", 850, 460, _intro("打印共享", ["把打印机共享给好友和群组，", "好友的打印任务可以直接打印，",
                                                              "也可以先放进队列，等你确认。"],
                                                    [("friends", "accent", 530, 150, 72, "好友"),
                                                     ("printer", "teal", 710, 150, 72, "我的打印机"),
                                                     ("file_done", "green", 620, 290, 56, "打印完成")], [(0, 1), (1, 2)]))
strip_pic(I + "printer/iknowbut.png", 176, 40, 3, text_btn("我知道了", "primary", size=14))

A = I + "autoBackup/"
single(A + "sys_backup_selectwarehouse.png", 359, 300, lambda w, h: box(0, 0, w, h, "white", "frame")
       + hline(1, 84, w - 2, "line"))
single(A + "sys_btn_warehouse.png", 66, 66, lambda w, h: tile_icon("warehouse", "amber", w, h))
single(A + "sys_btn_warehouse_offline.png", 66, 66, lambda w, h: tile_icon("warehouse", "off", w, h))
single(A + "sys_btn_sync_folder.png", 66, 66, lambda w, h: tile_icon("folder", "accent", w, h))
single(A + "sys_btn_add_backup.png", 18, 18, lambda w, h: plain_icon("plus", w, h, "accent"))
single(A + "sys_btn_arrow.png", 338, 10, lambda w, h: '<path d="M6 5 H326" stroke="%s" stroke-width="1.5"'
       ' stroke-dasharray="5 4"/><path d="M326 1 L333 5 L326 9 Z" fill="%s"/>' % (PALETTE["accent"], PALETTE["accent"]))
single(A + "sys_btn_ok.png", 15, 15, lambda w, h: circle(7.5, 7.5, 7.5, "green") + glyph_c("check", 7.5, 7.5, 11, "white"))
single(A + "sys_btn_warning.png", 17, 15, lambda w, h: '<path d="M8.5 0.8 L16.4 14.3 H0.6 Z" fill="%s"/>'
       % PALETTE["amber"] + rect(7.75, 5, 1.5, 5, "white") + rect(7.75, 11.2, 1.5, 1.6, "white"))
single(A + "sys_btn_backup.png", 17, 16, lambda w, h: plain_icon("backup", w, h, "accent", 1.05))
single(A + "sys_btn_warehouse_small.png", 15, 15, lambda w, h: tile_icon("warehouse", "amber", w, h, 0.8))
strip_pic(A + "sys_but_deletesyncfolder.png", 97, 31, 3, text_btn("删除同步", "secondary", "trash"))
strip_pic(A + "sys_but_addNewSyncFolder.png", 140, 34, 3, text_btn("添加同步目录", "primary", "plus"))

# ---- log-in, about and registration windows --------------------------------------------------------
def _login_bg(w, h):
    body = rect(0, 0, w, h, "white", RADIUS) + rect(0, 0, w, 30, "accent", RADIUS) + rect(0, 26, w, 4, "accent")
    body += group(wordmark(102, 17, "white", 13), 10, 7)
    body += group(app_mark(54), 30, 83)   # clear of the labels, centred on the two fields
    body += text(128, 95, "账号", 12, "muted", "end") + text(128, 134, "密码", 12, "muted", "end")
    body += box(136, 77, 174, 27, "white", "frame") + box(136, 116, 174, 27, "white", "frame")
    body += hline(0, 186, w, "line") + rect(0, 187, w, h - 187, "pane") + box(0, 0, w, h, None, "accent_lo")
    return body


single(I + "login/sys_login_bg.png", 386, 229, _login_bg)
single(I + "login/sys_login_loging_bg.png", 386, 199, lambda w, h: rect(0, 0, w, h, "white")
       + rect(0, h - 42, w, 42, "pane") + hline(0, h - 43, w, "line"))
strip_pic(I + "login/sys_login_but_ok.png", 61, 26, 3, text_btn("登录", "primary"))
strip_pic(I + "login/sys_login_but_re.png", 61, 26, 3, text_btn("注册", "secondary"))
strip_pic(I + "login/sys_login_but_no.png", 61, 26, 3, text_btn("取消", "secondary"))
strip_pic(I + "login/sys_login_but_close.png", 11, 12, 3, lambda s, w, h: glyph_c(
    "close", w / 2, h / 2, 13, {"normal": "white", "hover": "tint", "pressed": "tint_lo", "disabled": "off"}[s], 1.8))
indexed_pic(I + "login/sys_login_change_iamge.png", 16, 16, 3,
            lambda i, w, h: ''.join(circle(3 + k * 5, 8, 2, "accent" if k == i else "tint_lo") for k in range(3)))


def _loading(w, h):
    body = rect(0, 0, w, h, "white", RADIUS * 2) + box(0, 0, w, h, None, "frame", RADIUS * 2)
    body += rect(0, 190, w, h - 190, "accent_deep", RADIUS * 2) + rect(0, 190, w, 10, "accent_deep")
    body += group(app_mark(72), 40, 60) + text(130, 96, "Varbolinte", 30, "accent", "start", "bold")
    body += text(132, 124, "文件 · 打印机 · 文件夹，与好友共享", 14, "muted", "start")
    return body


single(I + "sys_loading.png", 464, 310, _loading)


def _downloading(w, h):
    body = rect(0, 0, w, h, "white", RADIUS) + box(0, 0, w, h, None, "frame") + rect(0, 0, w, 26, "accent", RADIUS)
    body += rect(0, 20, w, 6, "accent") + group(wordmark(102, 17, "white", 13), 10, 5)
    body += group(tile_icon("download", "accent", 40, 40), 18, 44)
    body += text(70, 62, "正在下载新版本", 14, "text", "start", "bold") + text(70, 82, "下载完成后将自动安装并重新启动", 12, "muted", "start")
    return body


single(I + "sys_downloading.png", 409, 147, _downloading)
strip_pic(I + "sys_back_ht.png", 48, 24, 3, light_icon("close", 14))

H_ = I + "help/"


def _register_eml(w, h):
    body = rect(0, 0, w, h, "white", RADIUS) + box(0, 0, w, h, None, "frame") + rect(0, 0, w, 25, "accent", RADIUS)
    body += rect(0, 20, w, 5, "accent") + text(12, 17, "使用Varbolinte", 12, "white", "start", "bold")
    body += text(36, 62, "输入你的邮箱，马上开始使用", 16, "text", "start", "bold")
    body += text(36, 90, "我们会用这个邮箱作为你的账号", 12, "muted", "start")
    body += box(35, 124, 302, 30, "white", "frame")
    return body


single(H_ + "sys_register_eml.png", 466, 224, _register_eml)


def _register_from(w, h):
    x0, y0, cw, ch = 204, 190, 444, 282
    body = rect(x0, y0, cw, ch, "white", RADIUS) + box(x0, y0, cw, ch, None, "frame")
    body += rect(x0, y0, cw, 40, "accent", RADIUS) + rect(x0, y0 + 34, cw, 6, "accent")
    body += text(x0 + 16, y0 + 26, "注册Varbolinte账号", 14, "white", "start", "bold")
    body += text(x0 + 16, y0 + 70, "填写以下信息完成注册", 12, "muted", "start")
    return body


single(H_ + "sys_register_from.png", 850, 600, _register_from)
single(H_ + "sys_text_lien.png", 352, 26, lambda w, h: box(0, 0, w, h, "white", "frame"))
strip_pic(H_ + "sys_btn_close_1.png", 16, 16, 3, light_icon("close", 12))
strip_pic(H_ + "sys_but_send_1.png", 76, 28, 3, text_btn("继续", "primary"))
strip_pic(H_ + "sys_but_send_2.png", 120, 32, 3, text_btn("立即注册", "primary", size=14))

# ---- help: guide window and the nine tour pages -----------------------------------------------------
single(H_ + "sys_help_mainfrom.png", 231, 252, lambda w, h: rect(0, 0, w, h, "white", RADIUS)
       + rect(0, 0, w, 30, "accent", RADIUS) + rect(0, 24, w, 6, "accent") + box(0, 0, w, h, None, "accent_lo")
       + text(12, 20, "帮助", 13, "white", "start", "bold") + text(12, 58, "选择一个主题开始了解", 12, "muted", "start"))
strip_pic(H_ + "sys_btn_close.png", 22, 22, 3, light_icon("close", 14))
for i, g in enumerate(("star", "person_add", "message", "folder_share", "transfer", "printer"), 1):
    strip_pic(H_ + "sys_help_main_button_%d.png" % i, 40, 40, 3,
              lambda s, w, h, g=g: (rect(0, 0, w, h, {"normal": "wash", "hover": "tint", "pressed": "accent",
                                                        "disabled": "pane"}[s], RADIUS)
                                    + glyph_c(g, w / 2, h / 2, 24, "white" if s == "pressed" else "accent")))

def story(tiles, links, panel=(440, 48, 360, 362)):
    """A small picture told with object tiles: dashed links first, then the tiles and captions."""
    x, y, w, h = panel
    body = rect(x, y, w, h, "wash", RADIUS)
    for a, b in links:
        body += dashed_link(tiles[a][2], tiles[a][3], tiles[b][2], tiles[b][3])
    for g, c, cx, cy, s, cap in tiles:
        body += group(tile_icon(g, c, s, s), cx - s / 2, cy - s / 2)
        if cap:
            body += text(cx, cy + s / 2 + 22, cap, 13, "muted", halo="wash")
    return body


_TOUR = [
    ("开始使用Varbolinte", ["和认识的人共享文件、打印机和文件夹，", "局域网内和互联网上都可以。"],
     [("share", "accent", 620, 210, 96, "Varbolinte"), ("folder", "teal", 510, 110, 56, ""),
      ("printer", "green", 730, 110, 56, ""), ("friends", "amber", 620, 350, 56, "")], [(0, 1), (0, 2), (0, 3)]),
    ("邀请好友", ["输入好友的邮箱发出邀请，", "好友接受后就会出现在好友列表里。"],
     [("envelope", "amber", 530, 220, 80, "发出邀请"), ("person_add", "accent", 710, 220, 80, "成为好友")], [(0, 1)]),
    ("聊天办公", ["双击好友即可聊天，", "聊天窗口里还能直接浏览好友共享的文件。"],
     [("message", "accent", 530, 220, 80, "聊天"), ("folder_open", "teal", 710, 220, 80, "浏览共享")], [(0, 1)]),
    ("文件共享", ["右键点击文件夹，选择“共享”，", "再挑选可以访问的好友和权限。"],
     [("folder_share", "accent", 530, 220, 80, "共享文件夹"), ("friends", "amber", 710, 220, 80, "选择好友")], [(0, 1)]),
    ("共享权限", ["“所有权限”的好友可以上传和修改，", "“浏览权限”的好友只能查看和下载。"],
     [("folder", "accent", 620, 140, 72, ""), ("edit", "green", 530, 290, 64, "所有权限"),
      ("eye", "amber", 710, 290, 64, "浏览权限")], [(0, 1), (0, 2)]),
    ("浏览好友的共享", ["在好友列表中选择好友，", "就能像本地文件夹一样打开他的共享。"],
     [("friends", "accent", 530, 220, 80, "好友"), ("folder_open", "teal", 710, 220, 80, "他的共享")], [(0, 1)]),
    ("文件传输", ["下载和上传的文件都会出现在传输记录里，", "断线后会从中断的地方继续。"],
     [("download", "accent", 530, 190, 64, "下载"), ("upload", "teal", 710, 190, 64, "上传"),
      ("transfer", "violet", 620, 320, 72, "传输记录")], [(0, 2), (1, 2)]),
    ("自动同步", ["对下载的文件开启自动同步，", "好友修改后你的副本也会随之更新。"],
     [("folder", "accent", 510, 220, 72, "好友的文件"), ("sync", "green", 620, 220, 56, ""),
      ("folder", "teal", 730, 220, 72, "我的副本")], [(0, 1), (1, 2)]),
    ("打印共享", ["把打印机共享给好友，", "好友就能把文件直接打印到你的打印机上。"],
     [("file", "accent", 530, 220, 72, "好友的文件"), ("printer", "teal", 710, 220, 80, "我的打印机")], [(0, 1)]),
]


def _tour(i):
    title, lines, tiles, links = _TOUR[i]

    def f(w, h):
        body = rect(0, 0, w, h, "window") + box(8, 8, w - 16, h - 16, "white", "line")
        body += text(60, 92, "%d / 9" % (i + 1), 14, "accent", "start", "bold")
        body += heading(60, 130, title, size=24) + paragraph(60, 172, lines, 15, "muted")
        body += mock_window(60, 240, 300, 150, accent_row=i % 4)
        return body + story(tiles, links)
    return f


for i in range(9):
    single(H_ + "sys_help_bigimage_%d.png" % (i + 1), 848, 476, _tour(i))
for nm, cap in (("1", "开始体验"), ("2", "去添加好友"), ("3", "开始聊天"), ("4", "下一步"), ("5", "下一步"),
                ("6_1", "与好友共享"), ("6_2", "去共享文件"), ("7", "下一步"), ("8", "开始传输"), ("6", "去打印共享")):
    strip_pic(H_ + "sys_but_page1_%s.png" % nm, 110, 34, 3, text_btn(cap, "primary", size=13))
strip_pic(H_ + "sys_help_text_1.png", 110, 24, 3, text_btn("返回文件共享", "link", "back"))

# ---- friends and adding friends -----------------------------------------------------------------------
F_ = I + "friendlist/"
single(F_ + "sys_friendlist_bar_bg.png", 8, 32, lambda w, h: bar(w, h, "wash", bottom="line"))
strip_pic(F_ + "sys_friendlist_bar_bg_A.png", 81, 30, 3, tab_frames("好友"))
strip_pic(F_ + "sys_friendlist_sharefile.png", 28, 28, 3, chip_icon("share", 18))


def _empty_hint(lines, big):
    def f(w, h):
        body = rect(0, 0, w, h, "pane")
        s = 56 if big else 40
        body += group(tile_icon("person_add", "tint_lo", s, s), (w - s) / 2, 10)
        return body + paragraph(w / 2, 10 + s + 24, lines, 12, "hint", anchor="middle")
    return f


single(F_ + "sys_friendlist_show_0.png", 240, 150, _empty_hint(["还没有好友", "邀请好友一起使用Varbolinte"], True))
single(F_ + "sys_friendlist_show_1.png", 240, 110, _empty_hint(["好友越多，共享越方便"], False))
single(F_ + "sys_addfriend_left_top_bg.png", 8, 95, lambda w, h: bar(w, h, "wash", bottom="line"))
single(F_ + "sys_addfriend_left_feet_bg.png", 8, 95, lambda w, h: bar(w, h, "pane", top="line", bottom=None))
single(F_ + "sys_addfriend_eml_text_1.png", 300, 44, lambda w, h: glyph("person_add", 0, 6, 32, "accent")
       + text(44, 30, "邀请好友加入Varbolinte", 18, "text", "start", "bold"))
single(F_ + "sys_addfriend_eml_text_2.png", 230, 20, lambda w, h: text(0, 15, "好友的邮箱地址：", 13, "text", "start"))
single(F_ + "sys_addfriend_eml_text_3.png", 230, 20, lambda w, h: text(0, 15, "给好友留言：", 13, "text", "start"))
for nm, lc in (("0", "accent"), ("1", "frame")):
    # As high as the field (Eml_textLine::kHeight), so its frame shows whole.
    single(F_ + "sys_addfriend_eml_line_%s.png" % nm, 271, 23, lambda w, h, lc=lc: box(0, 0, w, h, "white", lc)
           + glyph_c("envelope", 15, h / 2, 16, "accent" if lc == "accent" else "faint"))
strip_pic(F_ + "sys_addfriend_send_but.png", 120, 34, 3, text_btn("发送邀请", "primary", "send", 13))
strip_pic(F_ + "sys_addfriend_gotonet.png", 90, 24, 3, text_btn("访问官网", "link", "globe"))

M_ = I + "middle_left_ShareFile/"
single(M_ + "back_add_friend_top_bg.png", 8, 36, lambda w, h: bar(w, h, "wash", bottom="line"))
strip_pic(M_ + "back_add_friend.png", 96, 26, 3, text_btn("添加好友", "ghost", "person_add"))
strip_pic(M_ + "back_sharelist.png", 90, 26, 3, text_btn("共享列表", "ghost", "back"))
strip_pic(M_ + "change_share_but_right.png", 90, 26, 2, lambda s, w, h: text_btn("好友的共享", "ghost")(s, w, h))
strip_pic(M_ + "change_share_but_left.png", 90, 26, 2, lambda s, w, h: text_btn("我的共享", "ghost")(s, w, h))
strip_pic(M_ + "back_add_friend_down.png", 72, 24, 3, text_btn("下载", "secondary", "download"))
strip_pic(M_ + "back_add_friend_save.png", 72, 24, 3, text_btn("另存为", "secondary", "save_as"))
fill(M_ + "back_add_friend_table_row_bg.png", 16, 16, "tint")
strip_pic(M_ + "msg_icon.png", 20, 18, 3, chip_icon("comment", 15))
single(I + "share_change_path_bg.png", 8, 30, lambda w, h: bar(w, h, "pane", bottom="line"))
strip_pic(I + "change_path_but.png", 60, 24, 3, text_btn("更改", "secondary", "edit"))
P_ = I + "paying_centre/"
strip_pic(P_ + "btn_backto_sharelist.png", 100, 26, 3, text_btn("返回共享", "ghost", "back"))
strip_pic(P_ + "btn_backto_addfriend.png", 96, 26, 3, text_btn("添加好友", "ghost", "person_add"))

# LAN and friend lists of the left panel.
single(I + "new_share_left_A_top.png", 190, 25, lambda w, h: bar(w, h, "wash", bottom="line"))
single(I + "new_share_left_B.png", 8, 6, lambda w, h: bar(w, h, "wash", top="line", bottom=None))
single(I + "sys_lan_group_point.png", 23, 23, lambda w, h: plain_icon("forward", w, h, "muted", 0.6))
single(I + "sys_lan_group_point_show.png", 23, 23, lambda w, h: plain_icon("down", w, h, "accent", 0.6))
single(I + "sys_lan_lanFriends.png", 23, 23, lambda w, h: plain_icon("lan", w, h, "accent", 0.8))
single(I + "sys_lan_otherFriends.png", 23, 23, lambda w, h: plain_icon("globe", w, h, "accent", 0.8))

# Share and printer-share dialogs: the two target boxes (all rights and browse only).
single(I + "new_share_logo.png", 17, 17, lambda w, h: plain_icon("share", w, h, "accent", 1.0))
strip_pic(I + "new_share_right_but_H.png", 36, 24, 2, chip_icon("edit", 16))
strip_pic(I + "new_share_right_but_L.png", 36, 24, 2, chip_icon("eye", 16))
# 200 wide: a box is 210 pixels with a 10-pixel margin column before its body.
for k, fc, lc in (("G", "pane", "line"), ("H", "wash", "accent"), ("L", "#fbf6ec", "amber")):
    single(I + "new_share_right_boox_%s_M.png" % k, 200, 8, lambda w, h, fc=fc, lc=lc: rect(0, 0, w, h, fc)
           + vline(0, 0, h, lc) + vline(w - 1, 0, h, lc))
    single(I + "new_share_right_boox_%s_B.png" % k, 200, 6, lambda w, h, fc=fc, lc=lc: box(0, -10, w, h + 10, fc, lc))

# ---- printers ---------------------------------------------------------------------------------------------
R_ = I + "printer/"
single(R_ + "printer_null_bg.png", 800, 427, lambda w, h: rect(0, 0, w, h, "pane")
       + group(tile_icon("printer", "off", 120, 120), 340, 100)
       + text(400, 270, "还没有可以共享的打印机", 18, "muted", "middle", "bold")
       + text(400, 300, "连接打印机后点击“刷新”", 13, "faint", "middle"))
_pbox = lambda W, H: box(0, 0, W, H, "white", "frame")  # noqa: E731
nine_slice([R_ + "printer_myprinter_bg_%s.png" % s for s in ("lt", "tt", "rt", "ll", "rr", "lb", "bb", "rb")],
           6, 6, _pbox)
fill(R_ + "printer_myprinter_bg.png", 16, 16, "white")
single(R_ + "printer_myprinter_printicon.png", 37, 36, lambda w, h: tile_icon("printer", "teal", w, h))
single(R_ + "printer_myprinter_row_unselect.png", 8, 50, lambda w, h: bar(w, h, "white", bottom="line"))
single(R_ + "printer_myprinter_row_select.png", 8, 50, lambda w, h: bar(w, h, "wash", bottom="line"))
single(R_ + "printer_verification_setting.png", 18, 18, lambda w, h: plain_icon("shield", w, h, "accent"))
single(R_ + "printer_print_directly.png", 16, 16, lambda w, h: badge_overlay("printer", w, h, "green"))
single(R_ + "printer_wait_in_queue.png", 16, 16, lambda w, h: badge_overlay("clock", w, h, "amber"))
single(R_ + "printer_print_now.png", 16, 16, lambda w, h: plain_icon("printer", w, h, "accent", 1.0))
single(R_ + "printer_printed_big.png", 32, 32, lambda w, h: tile_icon("file_done", "green", w, h))
single(R_ + "printer_wait_in_queue_big.png", 32, 32, lambda w, h: tile_icon("clock", "amber", w, h))
single(R_ + "printer_history_deliver.png", 32, 32, lambda w, h: tile_icon("truck", "violet", w, h))

# ---- chat and discussion windows ---------------------------------------------------------------------------
T_ = I + "chitchat/"
fill(T_ + "sys_chitchat_form_bg.png", 16, 16, "pane")
single(T_ + "sys_chitchat_form_top.png", 8, 84, lambda w, h: bar(w, h, "wash", bottom="line") + rect(0, 0, w, 3, "accent"))
single(T_ + "sys_chitchat_form_top_2.png", 8, 37, lambda w, h: bar(w, h, "pane", bottom="line"))
fill(T_ + "sys_chitchat_form_middle_right.png", 16, 16, "white")
single(T_ + "sys_chitchat_form_middle_2.png", 8, 37, lambda w, h: bar(w, h, "pane", top="line", bottom=None))
single(T_ + "sys_chitchat_form_foot.png", 8, 104, lambda w, h: bar(w, h, "white", top="line", bottom=None))
single(T_ + "sys_chitchat_form_right_foot.png", 8, 32, lambda w, h: bar(w, h, "pane", top="line", bottom=None))
single(T_ + "sys_chitchat_form_fileshare_top2_bg.png", 8, 35, lambda w, h: bar(w, h, "pane", bottom="line"))
for nm, g in (("min", "minimize"), ("max", "maximize")):
    strip_pic(T_ + "sys_btn_%s.png" % nm, 26, 22, 3, chip_icon(g, 14))
strip_pic(T_ + "sys_btn_close.png", 31, 22, 3, close_icon(12))
strip_pic(T_ + "sys_btn_select_bar_lt.png", 76, 30, 3, tab_frames("聊天"))
strip_pic(T_ + "sys_btn_select_bar_fs.png", 76, 30, 3, tab_frames("文件共享"))
strip_pic(T_ + "sys_btn_record.png", 84, 24, 3, text_btn("消息记录", "ghost", "clock"))
strip_pic(T_ + "sys_btn_clear.png", 56, 26, 3, text_btn("关闭", "secondary"))
strip_pic(T_ + "sys_btn_send.png", 56, 26, 3, text_btn("发送", "primary"))
for nm, g in (("fristpage", "first"), ("backpege", "back"), ("nextpage", "forward"), ("lastpage", "last")):
    strip_pic(T_ + "sys_btn_%s.png" % nm, 20, 20, 4, chip_icon(g, 14))
strip_pic(T_ + "sys_btn_sharefile_back.png", 72, 24, 3, text_btn("上一级", "ghost", "back"))
_path = lambda W, H: box(0, 0, W, H, "white", "frame")  # noqa: E731
three_slice((T_ + "sys_chitchat_sharefile_line_lb.png", T_ + "sys_chitchat_sharefile_line_mb.png",
             T_ + "sys_chitchat_sharefile_line_rb.png"), 24, 6, 8, 6, _path)
strip_pic(T_ + "sys_btn_set_path.png", 88, 24, 1, text_btn("更改路径", "secondary", "folder"))
nine_slice([T_ + "sys_chitchat_messagebox_%s.png" % s for s in ("lt", "t", "rt", "lm", "rm", "lf", "f", "rf")],
           6, 6, _pbox)
strip_pic(T_ + "top_but_open.png", 36, 36, 3, chip_icon("folder_open", 24))
strip_pic(T_ + "top_but_dowm.png", 36, 36, 3, chip_icon("download", 24))
strip_pic(T_ + "discussion_type_yes.png", 26, 20, 2, choice_frames("是"))
strip_pic(T_ + "discussion_type_no.png", 26, 20, 2, choice_frames("否"))
single(T_ + "right_separate_01.png", 9, 26, lambda w, h: rect(0, 0, w, h, "wash") + vline(4, 6, 14, "frame"))
single(T_ + "left_bg_01.png", 8, 26, lambda w, h: bar(w, h, "wash", bottom="line"))
single(T_ + "left_bg_02.png", 8, 35, lambda w, h: bar(w, h, "pane", top="line", bottom="line"))
single(T_ + "left_bg_03.png", 8, 32, lambda w, h: bar(w, h, "pane", top="line", bottom=None))
single(T_ + "left_tag_02.png", 22, 35, lambda w, h: plain_icon("lock", w, h, "amber", 0.7))
single(T_ + "comment_msg_icon.png", 32, 32, lambda w, h: tile_icon("comment", "accent", w, h))
S_ = T_ + "smallfrom/"
single(S_ + "smallfrom_top.png", 201, 43, lambda w, h: box(0, 0, w, h + 8, "wash", "frame")
       + rect(0, 0, w, 3, "accent", 1) + hline(1, h - 1, w - 2, "line"))
single(S_ + "smallfrom_mid.png", 201, 8, lambda w, h: rect(0, 0, w, h, "white") + vline(0, 0, h, "frame")
       + vline(w - 1, 0, h, "frame"))
single(S_ + "smallfrom_bot.png", 201, 15, lambda w, h: box(0, -10, w, h + 10, "white", "frame"))
strip_pic(S_ + "smallfrom_close.png", 14, 14, 3, chip_icon("close", 10))
single(S_ + "smallfrom_msg.png", 28, 21, lambda w, h: plain_icon("message", w, h, "accent", 1.0))
single(T_ + "dk_tip_top_bg.png", 134, 29, lambda w, h: rect(0, 0, w, h, "accent", RADIUS)
       + glyph("message", 8, 5, 18, "white"))
single(T_ + "dk_tip_top_bg_2.png", 252, 256, lambda w, h: rect(0, 0, w, h, "white", RADIUS)
       + rect(0, 0, w, 29, "accent", RADIUS) + rect(0, 24, w, 5, "accent") + glyph("message", 8, 5, 18, "white")
       + box(0, 0, w, h, None, "accent_lo"))
single(T_ + "sys_chitchat_fly_1.png", 20, 26, lambda w, h: '<path d="M2 2 H18 V18 H11 L6 24 V18 H2 Z" fill="%s"/>'
       % PALETTE["accent"] + circle(10, 10, 3, "white"))
