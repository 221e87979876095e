# Sourced by the tests that start the print service as the packages install it, inside a mount namespace of
# their own. private_print_folders [FOLDER...]: the print service's folders (and FOLDERs) become copies of this
# namespace's own, on tmpfs, so that the service started here and what it is given stay here.
private_print_folders() {
  local folder copy
  for folder in /run/cups /var/spool/cups /var/cache/cups /var/log/cups /etc/cups "$@"; do
    mkdir -p "$folder" || return 1
    copy="$(mktemp -d)" || return 1
    # The machine's own service's run state (its pid file, its socket) stays outside: a pid file naming the
    # machine's running cupsd would make the package's script take it for this namespace's.
    [ "$folder" = /run/cups ] || cp -a "$folder"/. "$copy"/ 2> /dev/null
    mount -t tmpfs -o mode=0755 tmpfs "$folder" || { echo "no private $folder"; return 1; }
    cp -a "$copy"/. "$folder"/ && rm -rf "$copy"
  done
}
