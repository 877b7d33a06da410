// The service-terms edition the app asks the user to accept.
export { currentTermsVersion } from "../native/wire/terms";
