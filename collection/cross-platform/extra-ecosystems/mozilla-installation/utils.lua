-- The Mozilla products, by the RemotingName of their application.ini.
-- name defaults to the RemotingName, namespace to mozilla.
return {
  { remoting_name = "firefox" },
  { remoting_name = "firefox-esr" },
  { remoting_name = "thunderbird" },
}
