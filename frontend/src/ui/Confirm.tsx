// A question before something leaves for good, or for the trash.
import { Dialog } from "./Dialog";

export function ConfirmDialog(props: {
  title: string;
  text: string;
  confirm: string;
  onClose: () => void;
  onConfirm: () => void;
}) {
  return (
    <Dialog open onClose={props.onClose} title={props.title} description={props.text} className="confirm">
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" className="button danger-button" autoFocus onClick={props.onConfirm}>
          {props.confirm}
        </button>
      </div>
    </Dialog>
  );
}
