"""The icon grammar: line glyphs on a 24-unit grid, round caps and joins, drawn in one colour.

Elements stroke by default; a filled part says fill="currentColor" stroke="none".
"""

F = 'fill="currentColor" stroke="none"'

GLYPHS = {
    "close": '<path d="M7 7 L17 17 M17 7 L7 17"/>',
    "minimize": '<path d="M6 16 H18"/>',
    "maximize": '<rect x="6" y="6" width="12" height="12" rx="1"/>',
    "settings": ('<circle cx="12" cy="12" r="2.8"/><circle cx="12" cy="12" r="6.5"/>'
                 '<path d="M12 2.5 V5.5 M12 18.5 V21.5 M2.5 12 H5.5 M18.5 12 H21.5 '
                 'M5.3 5.3 L7.4 7.4 M16.6 16.6 L18.7 18.7 M5.3 18.7 L7.4 16.6 M16.6 7.4 L18.7 5.3"/>'),
    "back": '<path d="M14.5 6 L8.5 12 L14.5 18"/>',
    "forward": '<path d="M9.5 6 L15.5 12 L9.5 18"/>',
    "down": '<path d="M6 9.5 L12 15.5 L18 9.5"/>',
    "up": '<path d="M6 14.5 L12 8.5 L18 14.5"/>',
    "first": '<path d="M7 6 V18 M17 6 L11 12 L17 18"/>',
    "last": '<path d="M17 6 V18 M7 6 L13 12 L7 18"/>',
    "arrow_left": '<path d="M19 12 H5 M10 7 L5 12 L10 17"/>',
    "arrow_right": '<path d="M5 12 H19 M14 7 L19 12 L14 17"/>',
    "home": '<path d="M3.5 11.5 L12 4 L20.5 11.5 M6 9.5 V20 H18 V9.5 M10 20 V14.5 H14 V20"/>',
    "refresh": '<path d="M19 12 A7 7 0 1 1 16.4 6.6 M17 3 V7.2 H12.8"/>',
    "search": '<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15 L20 20"/>',
    "view_icon": ('<rect x="4" y="4" width="7" height="7" rx="1"/><rect x="13" y="4" width="7" height="7" rx="1"/>'
                  '<rect x="4" y="13" width="7" height="7" rx="1"/><rect x="13" y="13" width="7" height="7" rx="1"/>'),
    "view_details": '<rect x="4" y="4.5" width="16" height="15" rx="1"/><path d="M4 9.5 H20 M4 14.5 H20 M9.5 9.5 V19.5"/>',
    "view_list": ('<path d="M9.5 6.5 H20 M9.5 12 H20 M9.5 17.5 H20"/>'
                  f'<circle cx="5.5" cy="6.5" r="1.3" {F}/><circle cx="5.5" cy="12" r="1.3" {F}/><circle cx="5.5" cy="17.5" r="1.3" {F}/>'),
    "person": '<circle cx="12" cy="8" r="4"/><path d="M4.5 20.5 C4.5 15.8 8 13.5 12 13.5 C16 13.5 19.5 15.8 19.5 20.5"/>',
    "person_add": ('<circle cx="10" cy="8" r="4"/><path d="M2.5 20.5 C2.5 15.8 6 13.5 10 13.5 C12.3 13.5 14.4 14.3 15.8 15.8'
                   ' M19 4.5 V11.5 M15.5 8 H22.5"/>'),
    "friends": ('<circle cx="9" cy="8.5" r="3.5"/><path d="M2.5 20 C2.5 15.8 5.5 13.8 9 13.8 C12.5 13.8 15.5 15.8 15.5 20"/>'
                '<path d="M14.5 5.4 C16.6 4.6 19 6 19 8.5 C19 10.6 17.3 12 15.5 12 M17.5 14.2 C19.8 14.9 21.5 16.8 21.5 20"/>'),
    "group": ('<circle cx="12" cy="8" r="3.2"/><path d="M6.5 19.5 C6.5 15.5 9 13.6 12 13.6 C15 13.6 17.5 15.5 17.5 19.5"/>'
              '<circle cx="5.2" cy="10" r="2.2"/><circle cx="18.8" cy="10" r="2.2"/>'
              '<path d="M1.8 18.5 C1.8 15.9 3.3 14.6 5.4 14.6 M22.2 18.5 C22.2 15.9 20.7 14.6 18.6 14.6"/>'),
    "lan": ('<rect x="8.5" y="3" width="7" height="5.5" rx="1"/><rect x="2.5" y="15.5" width="7" height="5.5" rx="1"/>'
            '<rect x="14.5" y="15.5" width="7" height="5.5" rx="1"/><path d="M12 8.5 V12 M6 15.5 V12 H18 V15.5"/>'),
    "globe": ('<circle cx="12" cy="12" r="8.5"/><path d="M3.5 12 H20.5 M12 3.5 C9.5 6 8.5 9 8.5 12 C8.5 15 9.5 18 12 20.5'
              ' M12 3.5 C14.5 6 15.5 9 15.5 12 C15.5 15 14.5 18 12 20.5"/>'),
    "folder": ('<path d="M3 7 C3 6 3.7 5.2 4.6 5.2 H9.3 L11.3 7.4 H19.4 C20.3 7.4 21 8.1 21 9 V17.8'
               ' C21 18.7 20.3 19.4 19.4 19.4 H4.6 C3.7 19.4 3 18.7 3 17.8 Z"/>'),
    "folder_open": '<path d="M3.5 18.5 V6 H9.2 L11.2 8 H18.5 V10.5 M3.5 18.5 L6.5 11 H21 L18 18.5 Z"/>',
    "folder_share": ('<path d="M3 7 C3 6 3.7 5.2 4.6 5.2 H9.3 L11.3 7.4 H19.4 C20.3 7.4 21 8.1 21 9 V17.8'
                     ' C21 18.7 20.3 19.4 19.4 19.4 H4.6 C3.7 19.4 3 18.7 3 17.8 Z"/>'
                     '<path d="M8.5 16.5 C8.5 13.5 10.5 12 14 12 M12.3 10.2 L14.2 12 L12.3 13.8"/>'),
    "transfer": '<path d="M8 4.5 V19 M4.5 8 L8 4.5 L11.5 8 M16 19.5 V5 M12.5 16 L16 19.5 L19.5 16"/>',
    "printer": ('<path d="M7 9 V4 H17 V9 M7 17 H4.5 C3.9 17 3.5 16.6 3.5 16 V10.2 C3.5 9.5 4 9 4.7 9 H19.3'
                ' C20 9 20.5 9.5 20.5 10.2 V16 C20.5 16.6 20.1 17 19.5 17 H17"/>'
                f'<rect x="7" y="13.5" width="10" height="7" rx="0.5"/><circle cx="17.3" cy="11.8" r="0.9" {F}/>'),
    "print_queue": ('<path d="M6 8 V4 H14 V8 M6 14.5 H4 C3.4 14.5 3 14.1 3 13.5 V9 C3 8.4 3.4 8 4 8 H16'
                    ' C16.6 8 17 8.4 17 9 V10"/><rect x="6" y="12" width="6.5" height="6" rx="0.5"/>'
                    '<circle cx="17.5" cy="16.5" r="4.5"/><path d="M17.5 14 V16.6 L19.2 17.6"/>'),
    "help": (f'<circle cx="12" cy="12" r="8.5"/><path d="M9.6 9.6 C9.6 8.2 10.7 7.2 12 7.2 C13.4 7.2 14.5 8.2 14.5 9.5'
             f' C14.5 11.4 12 11.6 12 13.6"/><circle cx="12" cy="16.8" r="1.1" {F}/>'),
    "simple": '<rect x="3.5" y="4.5" width="17" height="15" rx="1.5"/><path d="M9.5 4.5 V19.5 M16 9 L13 12 L16 15"/>',
    "full": '<rect x="3.5" y="4.5" width="17" height="15" rx="1.5"/><path d="M9.5 4.5 V19.5 M13 9 L16 12 L13 15"/>',
    "trash": '<path d="M4 7 H20 M9.5 7 V4.5 H14.5 V7 M6 7 L7 20 H17 L18 7 M10 11 V16 M14 11 V16"/>',
    "download": '<path d="M12 4 V15 M7.5 10.5 L12 15 L16.5 10.5 M5 19.5 H19"/>',
    "upload": '<path d="M12 15 V4 M7.5 8.5 L12 4 L16.5 8.5 M5 19.5 H19"/>',
    "save_as": '<path d="M12 3.5 V12 M8.5 8.5 L12 12 L15.5 8.5 M4.5 12.5 V19.5 H19.5 V12.5"/>',
    "play": '<path d="M8.5 5.5 L18.5 12 L8.5 18.5 Z"/>',
    "pause": '<path d="M9 5.5 V18.5 M15 5.5 V18.5"/>',
    "cancel": '<circle cx="12" cy="12" r="8.5"/><path d="M9.2 9.2 L14.8 14.8 M14.8 9.2 L9.2 14.8"/>',
    "sync": ('<path d="M4.8 11.5 A7.2 7.2 0 0 1 17.6 7.3 M19.2 12.5 A7.2 7.2 0 0 1 6.4 16.7'
             ' M18 3.6 V7.6 H14 M6 20.4 V16.4 H10"/>'),
    "sync_off": ('<path d="M4.8 11.5 A7.2 7.2 0 0 1 17.6 7.3 M19.2 12.5 A7.2 7.2 0 0 1 6.4 16.7'
                 ' M18 3.6 V7.6 H14 M6 20.4 V16.4 H10 M4 4 L20 20"/>'),
    "share": ('<circle cx="17" cy="6" r="2.6"/><circle cx="7" cy="12" r="2.6"/><circle cx="17" cy="18" r="2.6"/>'
              '<path d="M9.3 10.7 L14.7 7.3 M9.3 13.3 L14.7 16.7"/>'),
    "share_off": ('<circle cx="17" cy="6" r="2.6"/><circle cx="7" cy="12" r="2.6"/><circle cx="17" cy="18" r="2.6"/>'
                  '<path d="M9.3 10.7 L14.7 7.3 M9.3 13.3 L14.7 16.7 M3.5 3.5 L20.5 20.5"/>'),
    "adjust": '<path d="M4 7.5 H20 M4 16.5 H20"/><circle cx="9" cy="7.5" r="2.3" fill="white"/><circle cx="15" cy="16.5" r="2.3" fill="white"/>',
    "edit": '<path d="M4.5 19.5 L5.3 15.8 L15.6 5.5 C16.4 4.7 17.7 4.7 18.5 5.5 C19.3 6.3 19.3 7.6 18.5 8.4 L8.2 18.7 Z M14 7.1 L16.9 10"/>',
    "notice": '<path d="M4 9.5 V14.5 H7 L15 19 V5 L7 9.5 Z M18 9 C19.4 10.6 19.4 13.4 18 15"/>',
    "crown": f'<path d="M4.5 18 L3.5 8 L8.5 11.5 L12 5 L15.5 11.5 L20.5 8 L19.5 18 Z" {F}/>',
    "shield": '<path d="M12 3 L19 5.8 V11.5 C19 15.8 16 19.3 12 21 C8 19.3 5 15.8 5 11.5 V5.8 Z M8.8 12 L11.2 14.4 L15.4 9.8"/>',
    "check": '<path d="M5 12.5 L10 17 L19 7.5"/>',
    "check_circle": '<circle cx="12" cy="12" r="8.5"/><path d="M8 12.3 L11 15.2 L16.2 9.4"/>',
    "warning": f'<path d="M12 3.8 L21.2 19.8 H2.8 Z M12 9.5 V14"/><circle cx="12" cy="17" r="1.1" {F}/>',
    "backup": '<path d="M12 14.5 V4.5 M8 8.5 L12 4.5 L16 8.5 M4 12.5 V19.5 H20 V12.5"/>',
    "warehouse": '<path d="M3 10 L12 4 L21 10 V20 H3 Z M7 20 V13 H17 V20 M7 16.5 H17"/>',
    "message": '<path d="M4 5.5 H20 V16 H11.5 L7.5 19.5 V16 H4 Z"/>',
    "comment": '<path d="M4 5.5 H20 V16 H11.5 L7.5 19.5 V16 H4 Z M8 9.5 H16 M8 12.5 H13"/>',
    "clock": '<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5 V12 L15 14"/>',
    "send": '<path d="M3.5 11 L20.5 4 L14.5 20.5 L11.5 13 Z M11.5 13 L20.5 4"/>',
    "envelope": '<rect x="3" y="5.5" width="18" height="13" rx="1.5"/><path d="M3.6 6.6 L12 13 L20.4 6.6"/>',
    "lock": '<rect x="5.5" y="10.5" width="13" height="10" rx="1.5"/><path d="M8.5 10.5 V8 C8.5 6 10 4.5 12 4.5 C14 4.5 15.5 6 15.5 8 V10.5"/>',
    "eye": ('<path d="M2.5 12 C5 7.5 8.5 5.5 12 5.5 C15.5 5.5 19 7.5 21.5 12 C19 16.5 15.5 18.5 12 18.5'
            ' C8.5 18.5 5 16.5 2.5 12 Z"/><circle cx="12" cy="12" r="3"/>'),
    "drive": f'<rect x="3" y="7" width="18" height="10.5" rx="2"/><path d="M3 13.5 H21"/><circle cx="17" cy="15.5" r="0.9" {F}/>',
    "monitor": '<rect x="3" y="4.5" width="18" height="12" rx="1.5"/><path d="M9 20.5 H15 M12 16.5 V20.5"/>',
    "file": '<path d="M6 3.5 H13.5 L18.5 8.5 V20.5 H6 Z M13.5 3.5 V8.5 H18.5"/>',
    "file_unknown": (f'<path d="M6 3.5 H13.5 L18.5 8.5 V20.5 H6 Z M13.5 3.5 V8.5 H18.5'
                     f' M10.3 12 C10.3 11 11.1 10.3 12.1 10.3 C13.1 10.3 13.9 11 13.9 12 C13.9 13.4 12.1 13.5 12.1 15"/>'
                     f'<circle cx="12.1" cy="17.4" r="0.9" {F}/>'),
    "file_done": '<path d="M6 3.5 H13.5 L18.5 8.5 V20.5 H6 Z M13.5 3.5 V8.5 H18.5 M9 14.5 L11.3 16.8 L15.3 12.4"/>',
    "truck": ('<path d="M2.5 6.5 H14 V16.5 H2.5 Z M14 10 H18 L21.5 13.5 V16.5 H14"/>'
              '<circle cx="7" cy="17.5" r="1.8" fill="white"/><circle cx="17.5" cy="17.5" r="1.8" fill="white"/>'),
    "plus": '<path d="M12 5 V19 M5 12 H19"/>',
    "minus": '<path d="M5 12 H19"/>',
    "menu": '<path d="M5 7 H19 M5 12 H19 M5 17 H19"/>',
    "bell": '<path d="M6 16.5 V11 C6 7.7 8.7 5 12 5 C15.3 5 18 7.7 18 11 V16.5 L19.5 18 H4.5 Z M10 20.5 H14"/>',
    "star": f'<path d="M12 3.8 L14.5 9 L20.2 9.7 L16 13.6 L17.1 19.3 L12 16.5 L6.9 19.3 L8 13.6 L3.8 9.7 L9.5 9 Z" {F}/>',
    "dot": f'<circle cx="12" cy="12" r="3" {F}/>',
}
