// Where a page's script fetches one of the site's files, and how many bytes it is, from
// SiteFiles, which the build writes into each page (scripts/build-web.sh) with each file's
// version and size: a versioned name may be cached for good, and the size gives the
// download's progress however the server compresses it.
function site_file(name) {
  var file = SiteFiles[name];
  return { url: file ? name + '?v=' + file.version : name, bytes: file ? file.bytes : 0 };
}
